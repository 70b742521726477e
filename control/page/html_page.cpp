#include "control/page/html_page.h"

#include "control/web_object.h"
#include "control/web_object_impl.h"

namespace velumar::control::page {

namespace {

bool NeedsQuotes(const std::string& id) {
  if (id.empty()) return true;
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
      case '"':
      case '\'':
      case '<':
      case '>':
      case '=':
      case '`':
      case '&':
        return true;
      default:
        break;
    }
  }
  return false;
}

// id=VALUE as the template writes it, or id="VALUE" with references.
std::string IdAttribute(const std::string& prefix, const std::string& id) {
  std::string value = prefix + id;
  if (!NeedsQuotes(id)) return "id=" + value;
  std::string out = "id=\"";
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

bool IsKnownNonTextType(const std::string& type) {
  static const char* const kTypes[] = {"hidden", "checkbox", "radio", "submit",
                                       "reset",  "button",   "image", "file"};
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace

std::string HolderHtml(const std::string& elementId, bool anchored) {
  const std::string object =
      "<object classid='" + std::string(kClassId) + "' " + IdAttribute("D", elementId) +
      " style='position:absolute; width:100%; height:100%;left:0px;top:0px;'>"
      "</object>";
  if (!anchored) {
    return "<div " + IdAttribute("", elementId) +
           " style='position:absolute;width:0px;height:0px;z-index:2000;left:0px;top:0px;'>" +
           object + "</div>";
  }
  return "<div " + IdAttribute("DD", elementId) +
         " style='position:absolute;width:0px;height:0px;z-index:2000;'><div " +
         IdAttribute("", elementId) +
         " style='position:absolute;width:0px;height:0px;z-index:1;left:0px;top:0px;'>" + object +
         "</div></div>";
}

FieldKind KindOf(const dom::Element& e) {
  if (e.IsTag("textarea")) return FieldKind::TextArea;
  if (e.IsTag("select")) return FieldKind::Select;
  if (!e.IsTag("input")) return FieldKind::None;
  std::string type = e.InputType();
  if (type == "hidden") return FieldKind::Hidden;
  return IsKnownNonTextType(type) ? FieldKind::None : FieldKind::TextInput;
}

std::string FieldNameOf(const dom::Element& e) {
  if (KindOf(e) == FieldKind::None) return {};
  std::string name = e.name();
  return name.empty() ? e.id() : name;
}

uint32_t ControlIdentity(const dom::Element* element) {
  if (element == nullptr || !element->IsTag("object") || !element->object) return 0;
  com::Variant result;
  com::HRESULT hr =
      com::InvokeFromScript(*element->object, 1, com::MemberKind::PropGet, {}, result);
  if (com::Failed(hr) || result.type() != com::Variant::Type::I4) return 0;
  return static_cast<uint32_t>(result.i4());
}

HtmlPage::HtmlPage(WebObjectImpl& owner) : owner_(owner), doc_(owner.document()) {}

std::string HtmlPage::Utf8(const std::string& ansi) const {
  return owner_.process().ansi().ToUtf8(ansi);
}

bool HtmlPage::SelectForm(const std::string& ansiName) {
  if (doc_ == nullptr) return false;
  if (ansiName.empty()) {
    owner_.currentForm = nullptr;
    return true;
  }
  std::string want = Utf8(ansiName);
  for (dom::Element* f : doc_->Forms()) {
    std::string formName = f->name().empty() ? f->id() : f->name();
    if (dom::SameNoCase(formName, want)) {
      owner_.currentForm = f;
      return true;
    }
  }
  return false;
}

std::vector<dom::Element*> HtmlPage::Elements() const {
  if (doc_ == nullptr) return {};
  // A form that left the page selects nothing any more.
  if (owner_.currentForm != nullptr && doc_->Contains(*owner_.currentForm)) {
    return dom::Document::FormElements(*owner_.currentForm);
  }
  return doc_->All();
}

dom::Element* HtmlPage::FindElement(const std::string& ansiId) const {
  std::string want = Utf8(ansiId);
  // Without a form the search is the document's own, which stops at the
  // first match instead of listing every element of the page first.
  bool formSelected =
      owner_.currentForm != nullptr && doc_ != nullptr && doc_->Contains(*owner_.currentForm);
  if (doc_ != nullptr && !formSelected && !want.empty()) return doc_->ElementById(want);
  for (dom::Element* e : Elements()) {
    if (dom::SameNoCase(e->id(), want)) return e;
  }
  return nullptr;
}

dom::Element* HtmlPage::FindHolderDiv(const std::string& ansiId) const {
  std::string want = Utf8(ansiId);
  for (dom::Element* e : Elements()) {
    if (e->IsTag("div") && dom::SameNoCase(e->id(), want)) return e;
  }
  return nullptr;
}

std::optional<InsertedHolder> HtmlPage::InsertHolder(const std::string& ansiElementId,
                                                     const std::string& ansiAnchorId) {
  if (doc_ == nullptr) return std::nullopt;
  const std::string id = Utf8(ansiElementId);
  dom::Element* anchor = ansiAnchorId.empty() ? nullptr : FindElement(ansiAnchorId);
  dom::Element* target = anchor != nullptr ? anchor : doc_->body();
  if (target == nullptr) return std::nullopt;

  // The insertion puts its nodes first in the target; creating the new
  // control runs no page script, so they are the first children added.
  size_t before = target->children().size();
  // Keeps the target alive should it leave the page meanwhile.
  std::shared_ptr<dom::Node> keep = target->shared_from_this();
  if (!doc_->InsertAdjacentHtml(*target, "AfterBegin", HolderHtml(id, anchor != nullptr))) {
    return std::nullopt;
  }
  size_t added = target->children().size() > before ? target->children().size() - before : 0;
  InsertedHolder found;
  const std::string objectId = "D" + id;
  for (size_t i = 0; i < added; ++i) {
    for (dom::Element* e : dom::Document::ElementsUnder(*target->children()[i])) {
      if (found.div == nullptr && e->IsTag("div") && dom::SameNoCase(e->id(), id)) found.div = e;
      if (found.object == nullptr && e->IsTag("object") && dom::SameNoCase(e->id(), objectId)) {
        found.object = e;
      }
    }
  }
  if (found.div == nullptr || found.object == nullptr) return std::nullopt;
  return found;
}

std::optional<std::string> HtmlPage::ReadField(const std::string& ansiName) {
  lastValue_.clear();
  if (doc_ == nullptr || ansiName.empty()) return std::nullopt;
  std::string want = Utf8(ansiName);
  for (dom::Element* e : Elements()) {
    std::string name = FieldNameOf(*e);
    if (name.empty() || !dom::SameNoCase(name, want)) continue;
    lastValue_ = owner_.process().ansi().FromUtf8(e->Value());
    return lastValue_;
  }
  return std::nullopt;
}

void HtmlPage::CollectEditableFields() {
  if (doc_ == nullptr) return;
  for (dom::Element* e : Elements()) {
    FieldKind kind = KindOf(*e);
    bool editable = false;
    switch (kind) {
      case FieldKind::TextArea:
      case FieldKind::TextInput:
        editable = !e->ReadOnly() && !e->Disabled();
        break;
      case FieldKind::Select:
        editable = !e->Disabled();
        break;
      case FieldKind::Hidden:
        editable = true;
        break;
      case FieldKind::None:
        break;
    }
    if (!editable) continue;
    std::string name = owner_.process().ansi().FromUtf8(FieldNameOf(*e));
    if (!name.empty()) owner_.fieldList.push_back({name, 1});
  }
}

bool HtmlPage::ReadFieldStates() {
  if (doc_ == nullptr) return false;
  bool lockable = false;
  for (dom::Element* e : Elements()) {
    FieldKind kind = KindOf(*e);
    if (kind == FieldKind::None || kind == FieldKind::Hidden) continue;
    std::string name = FieldNameOf(*e);
    if (name.empty()) continue;
    bool lockedByPage = kind == FieldKind::Select ? e->Disabled() : e->ReadOnly();
    for (FieldState& field : owner_.fieldList) {
      if (!dom::SameNoCase(Utf8(field.name), name)) continue;
      field.state = lockedByPage ? 2 : 1;
      if (!lockedByPage) lockable = true;
    }
  }
  if (lockable) owner_.hasLockableFields = true;
  return lockable;
}

bool HtmlPage::Listed(const dom::Element& e, int wantState) const {
  std::string name = FieldNameOf(e);
  if (name.empty()) return false;
  for (const FieldState& field : owner_.fieldList) {
    if (field.state == wantState && dom::SameNoCase(Utf8(field.name), name)) return true;
  }
  return false;
}

bool HtmlPage::SetFieldsLocked(bool lock) {
  if (doc_ == nullptr) return false;
  for (dom::Element* e : doc_->All()) {
    FieldKind kind = KindOf(*e);
    if (kind == FieldKind::None || kind == FieldKind::Hidden) continue;
    // A field that the page itself keeps locked under some listing stays as it is.
    if (!Listed(*e, 1) || Listed(*e, 2)) continue;
    if (kind == FieldKind::Select) {
      e->SetDisabled(lock);
    } else {
      e->SetReadOnly(lock);
    }
  }
  return true;
}

void HtmlPage::SetVisibility(dom::Element& e, bool show) {
  e.SetStyleProperty("visibility", show ? "visible" : "hidden");
}

void HtmlPage::SetGeometry(dom::Element& e, int32_t x, int32_t y, int32_t w, int32_t h,
                           uint32_t mask) {
  if ((mask & 1) != 0) e.SetStylePixel("left", x);
  if ((mask & 2) != 0) e.SetStylePixel("top", y);
  if ((mask & 4) != 0) e.SetStylePixel("width", w);
  if ((mask & 8) != 0) e.SetStylePixel("height", h);
}

Geometry HtmlPage::GetGeometry(const dom::Element& e) {
  return {e.StylePixel("left"), e.StylePixel("top"), e.StylePixel("width"), e.StylePixel("height")};
}

std::pair<int32_t, int32_t> HtmlPage::ScrollOffset() const {
  if (doc_ == nullptr || doc_->body() == nullptr) return {0, 0};
  return {doc_->scrollLeft, doc_->scrollTop};
}

uint32_t HtmlPage::FindControl(const std::string& ansiName) const {
  return ControlIdentity(FindElement("D" + ansiName));
}

}  // namespace velumar::control::page
