/*
 * Builds the holder of a seal, a div around an object element, puts it first in a page element,
 * and finds, reads, lists and locks the page's form fields. ANSI arguments become UTF-8 before
 * they are compared with the document's texts. The selected form, the field list and the lockable
 * flag live in the owner, so they outlast one HtmlPage and one call steers the next: SelectForm
 * narrows the later searches, and ReadFieldStates sets the states by which SetFieldsLocked picks
 * its fields.
 */
#include "control/page/html_page.h"

#include <memory>
#include <string_view>

#include "control/web_object.h"
#include "control/web_object_impl.h"

namespace velumar::control::page {

namespace {

// Tests the id without its prefix, which is enough because the prefixes used here are empty, D and
// DD. An empty id asks for quotes too, since nothing would follow the equals sign when the prefix
// is empty as well.
bool NeedsQuotes(const std::string& id) {
  if (id.empty()) return true;
  for (char ch : id) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast, pass the test
    // against 0x20 and force quotes on every non-ASCII id.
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
  // With prefix D, the id seal1 gives id=Dseal1, while a&b gives id="Da&amp;b".
  if (!NeedsQuotes(id)) return "id=" + value;
  std::string out = "id=\"";
  // Each source character is read once, so the ampersand of a reference just written is not
  // escaped again. A single quote passes as it is, because it cannot end a double-quoted value.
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

// The match is byte for byte against this table. A type that is not in it, such as date, makes
// KindOf treat the input as text.
bool IsKnownNonTextType(const std::string& type) {
  static const char* const kTypes[] = {"hidden", "checkbox", "radio", "submit",
                                       "reset",  "button",   "image", "file"};
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

// The holder's style texts, shared by the markup and the built elements.
constexpr const char* kObjectStyle = "position:absolute; width:100%; height:100%;left:0px;top:0px;";
constexpr const char* kPlainDivStyle =
    "position:absolute;width:0px;height:0px;z-index:2000;left:0px;top:0px;";
// Has no left or top, so the outer div stays where the anchor's content puts it, and the 0,0 of
// the inner div counts from there.
constexpr const char* kAnchorDivStyle = "position:absolute;width:0px;height:0px;z-index:2000;";
constexpr const char* kAnchoredDivStyle =
    "position:absolute;width:0px;height:0px;z-index:1;left:0px;top:0px;";

// Code points the parser replaces or counts as a line (controls, C1
// controls, noncharacters); ids holding them take the markup path.
bool ParserRewrites(uint32_t cp) {
  // The mask test catches the last two code points of every plane: 0x1FFFE and 0x1FFFF both give
  // 0xFFFE.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

// Well-formed UTF-8 (no overlong form, surrogate or code point past
// U+10FFFF) in which no code point is one the parser rewrites.
bool ParsesUnchanged(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t len = 0;
    // The smallest code point that needs a sequence of this length. A smaller result means an
    // overlong form.
    uint32_t min = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1Fu;
      len = 2;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0Fu;
      len = 3;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07u;
      len = 4;
      min = 0x10000;
    } else {
      return false;
    }
    // Stops at a sequence cut off by the end of the text, before the loop below would read past
    // it. The subtraction cannot wrap, since i is less than the size.
    if (text.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // E0 82 A9 decodes to 0xA9, which is below 0x800, so it is refused although its bytes have the
    // right shape.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || ParserRewrites(cp)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Containers in which the holder markup parses as written: flow content of
// the body, no table, select, raw-text, frameset or foreign rules involved.
bool ParsesAsFlow(const dom::Element& target) {
  static constexpr std::string_view kTags[] = {"body", "div",  "span",   "p",    "td", "th",
                                               "li",   "form", "center", "font", "b",  "i",
                                               "u",    "em",   "strong", "label"};
  // The tag alone does not decide: an element marked foreign is turned down even when its tag is
  // in the list.
  if (target.foreign) return false;
  for (std::string_view tag : kTags) {
    if (target.IsTag(tag)) return true;
  }
  return false;
}

// Sets id before style, the order in which HolderHtml writes them. The object element is built
// apart because its classid comes before both.
std::shared_ptr<dom::Element> HolderPart(const char* tag, std::string id, const char* style) {
  auto e = std::make_shared<dom::Element>(tag);
  // Where the parser would have started it: the markup's single line.
  e->sourceLine = 1;
  e->SetAttribute("id", std::move(id));
  e->SetAttribute("style", style);
  return e;
}

}  // namespace

// For the id seal1, the plain form is a div seal1 around an object Dseal1. The anchored form wraps
// these two in a div DDseal1. A change to tags, attribute order or styles here has to be made in
// HolderElements as well, or the two insertion paths give different pages.
std::string HolderHtml(const std::string& elementId, bool anchored) {
  const std::string object = "<object classid='" + std::string(kClassId) + "' " +
                             IdAttribute("D", elementId) + " style='" + kObjectStyle +
                             "'></object>";
  if (!anchored) {
    return "<div " + IdAttribute("", elementId) + " style='" + kPlainDivStyle + "'>" + object +
           "</div>";
  }
  return "<div " + IdAttribute("DD", elementId) + " style='" + kAnchorDivStyle + "'><div " +
         IdAttribute("", elementId) + " style='" + kAnchoredDivStyle + "'>" + object +
         "</div></div>";
}

std::shared_ptr<dom::Element> HolderElements(const std::string& elementId, bool anchored) {
  if (!ParsesUnchanged(elementId)) return nullptr;
  auto object = std::make_shared<dom::Element>("object");
  object->sourceLine = 1;
  object->SetAttribute("classid", kClassId);
  object->SetAttribute("id", "D" + elementId);
  object->SetAttribute("style", kObjectStyle);
  // The tree is joined from the inside out. Each parent takes over the pointer of its child, so
  // the one returned pointer owns the whole holder.
  if (!anchored) {
    auto div = HolderPart("div", elementId, kPlainDivStyle);
    div->AppendChild(std::move(object));
    return div;
  }
  auto outer = HolderPart("div", "DD" + elementId, kAnchorDivStyle);
  auto inner = HolderPart("div", elementId, kAnchoredDivStyle);
  inner->AppendChild(std::move(object));
  outer->AppendChild(std::move(inner));
  return outer;
}

bool InsertHolderInto(dom::Document& doc, dom::Element& target, const std::string& elementId,
                      bool anchored) {
  if (ParsesAsFlow(target)) {
    if (std::shared_ptr<dom::Element> holder = HolderElements(elementId, anchored)) {
      // Taken before the move, which leaves the holder pointer empty; the notification below still
      // needs the node.
      dom::Node& added = *holder;
      target.InsertChild(0, std::move(holder));
      // A target that is itself outside the document still receives the holder, but the object
      // hook is not run for it.
      if (doc.Contains(added)) doc.NotifyObjects(added);
      return true;
    }
  }
  return doc.InsertAdjacentHtml(target, "AfterBegin", HolderHtml(elementId, anchored));
}

FieldKind KindOf(const dom::Element& e) {
  if (e.IsTag("textarea")) return FieldKind::TextArea;
  if (e.IsTag("select")) return FieldKind::Select;
  if (!e.IsTag("input")) return FieldKind::None;
  std::string type = e.InputType();
  // Hidden is answered before the table lookup, which would otherwise turn it into None.
  if (type == "hidden") return FieldKind::Hidden;
  return IsKnownNonTextType(type) ? FieldKind::None : FieldKind::TextInput;
}

// An empty result means either no form field or a field with neither name nor id, so callers skip
// both with one test.
std::string FieldNameOf(const dom::Element& e) {
  if (KindOf(e) == FieldKind::None) return {};
  std::string name = e.name();
  return name.empty() ? e.id() : name;
}

// Gets the identity by asking the control itself, through a property read of member 1. A null
// element, another tag, an object element without a control, a failed call and an answer that is
// not I4 all give 0, so callers can pass a search result straight in.
uint32_t ControlIdentity(const dom::Element* element) {
  if (element == nullptr || !element->IsTag("object") || !element->object) return 0;
  com::Variant result;
  com::HRESULT hr =
      com::InvokeFromScript(*element->object, 1, com::MemberKind::PropGet, {}, result);
  if (com::Failed(hr) || result.type() != com::Variant::Type::I4) return 0;
  return static_cast<uint32_t>(result.i4());
}

// The document pointer is read once, here. A view kept while its owner gets another document would
// go on using the earlier one.
HtmlPage::HtmlPage(WebObjectImpl& owner) : owner_(owner), doc_(owner.document()) {}

std::string HtmlPage::Utf8(const std::string& ansi) const {
  return owner_.process().ansi().ToUtf8(ansi);
}

// A name that matches no form returns false and leaves the earlier selection as it was; only an
// empty name clears it.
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

std::vector<dom::Element*> HtmlPage::FieldElements() const {
  if (doc_ == nullptr) return {};
  if (owner_.currentForm != nullptr && doc_->Contains(*owner_.currentForm)) {
    return dom::Document::FormElements(*owner_.currentForm);
  }
  return doc_->FieldElements();
}

dom::Element* HtmlPage::FindElement(const std::string& ansiId) const {
  std::string want = Utf8(ansiId);
  // Without a form the search is the document's own, which stops at the
  // first match instead of listing every element of the page first.
  bool formSelected =
      owner_.currentForm != nullptr && doc_ != nullptr && doc_->Contains(*owner_.currentForm);
  // With a form selected this shortcut would be wrong, as it could return an element outside the
  // form. An empty id also goes to the loop, where it equals the first element id that is empty.
  if (doc_ != nullptr && !formSelected && !want.empty()) return doc_->ElementById(want);
  for (dom::Element* e : Elements()) {
    if (dom::SameNoCase(e->id(), want)) return e;
  }
  return nullptr;
}

// Goes on past elements of other tags with the same id, where FindElement would stop at the first
// one.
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
  // An anchor that is not found is no failure: the holder then goes to the body in its plain form,
  // because the same pointer decides both the target and the anchored flag.
  dom::Element* anchor = ansiAnchorId.empty() ? nullptr : FindElement(ansiAnchorId);
  dom::Element* target = anchor != nullptr ? anchor : doc_->body();
  if (target == nullptr) return std::nullopt;

  // The insertion puts its nodes first in the target; creating the new
  // control runs no page script, so they are the first children added.
  size_t before = target->children().size();
  // Keeps the target alive should it leave the page meanwhile.
  std::shared_ptr<dom::Node> keep = target->shared_from_this();
  if (!InsertHolderInto(*doc_, *target, id, anchor != nullptr)) return std::nullopt;
  // With 3 children before and 4 after, one was added and only the child at index 0 is searched.
  // An older element with the same id further down is therefore not mistaken for the new holder.
  // The comparison keeps the unsigned difference from wrapping if the count shrank.
  size_t added = target->children().size() > before ? target->children().size() - before : 0;
  InsertedHolder found;
  const std::string objectId = "D" + id;
  for (size_t i = 0; i < added; ++i) {
    for (dom::Element* e : dom::Document::ElementsUnder(*target->children()[i])) {
      // The outer div of an anchored holder is passed over here, since its id carries the DD
      // prefix.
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
  // Cleared before any check, so after a failed read lastValue() is empty and does not show the
  // field read before.
  lastValue_.clear();
  if (doc_ == nullptr || ansiName.empty()) return std::nullopt;
  std::string want = Utf8(ansiName);
  for (dom::Element* e : FieldElements()) {
    std::string name = FieldNameOf(*e);
    if (name.empty() || !dom::SameNoCase(name, want)) continue;
    lastValue_ = owner_.process().ansi().FromUtf8(e->Value());
    return lastValue_;
  }
  return std::nullopt;
}

// Only appends: the list is not emptied first, and two fields of one name give two entries. A
// second call therefore lists the same fields again unless the caller clears the list.
void HtmlPage::CollectEditableFields() {
  if (doc_ == nullptr) return;
  for (dom::Element* e : FieldElements()) {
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
  for (dom::Element* e : FieldElements()) {
    FieldKind kind = KindOf(*e);
    if (kind == FieldKind::None || kind == FieldKind::Hidden) continue;
    std::string name = FieldNameOf(*e);
    if (name.empty()) continue;
    // For text only read-only counts here, so a disabled text input that is not read-only gets
    // state 1, although CollectEditableFields passes it over.
    bool lockedByPage = kind == FieldKind::Select ? e->Disabled() : e->ReadOnly();
    // Runs through the whole list without stopping, so repeated entries of one name get the same
    // state. When several page fields share a name, the last one sets the state, but one open
    // field is enough for a true result: an open field followed by a read-only one gives state 2
    // and true.
    for (FieldState& field : owner_.fieldList) {
      if (!dom::SameNoCase(Utf8(field.name), name)) continue;
      field.state = lockedByPage ? 2 : 1;
      if (!lockedByPage) lockable = true;
    }
  }
  // The flag is only raised here; a false result leaves an earlier true in place.
  if (lockable) owner_.hasLockableFields = true;
  return lockable;
}

// The list holds ANSI names, so each is converted before the comparison. A name listed twice can
// be found under both states, which is why SetFieldsLocked asks twice.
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
  // Asks the document and not this class's FieldElements, which would leave out fields outside the
  // selected form.
  for (dom::Element* e : doc_->FieldElements()) {
    FieldKind kind = KindOf(*e);
    if (kind == FieldKind::None || kind == FieldKind::Hidden) continue;
    // A field that the page itself keeps locked under some listing stays as it is.
    if (!Listed(*e, 1) || Listed(*e, 2)) continue;
    // Locking leaves the listed states alone, so a later unlock finds the same fields. Running
    // ReadFieldStates while they are locked would record them as 2, and the unlock would then skip
    // them. Entries still in state 0 are not touched.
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
  // Chosen sides are packed from the front so that the span covers just those: mask 5 gives left
  // and width with n at 2. Sides outside the mask are not passed on.
  std::pair<std::string_view, int32_t> values[4];
  size_t n = 0;
  if ((mask & 1) != 0) values[n++] = {"left", x};
  if ((mask & 2) != 0) values[n++] = {"top", y};
  if ((mask & 4) != 0) values[n++] = {"width", w};
  if ((mask & 8) != 0) values[n++] = {"height", h};
  e.SetStylePixels(std::span(values, n));
}

Geometry HtmlPage::GetGeometry(const dom::Element& e) {
  // The order of the names has to match the order of the fields in Geometry, because the result is
  // filled by position.
  static constexpr std::string_view kNames[] = {"left", "top", "width", "height"};
  int32_t px[4] = {};
  e.StylePixels(kNames, px);
  return {px[0], px[1], px[2], px[3]};
}

std::pair<int32_t, int32_t> HtmlPage::ScrollOffset() const {
  if (doc_ == nullptr || doc_->body() == nullptr) return {0, 0};
  return {doc_->scrollLeft, doc_->scrollTop};
}

// Follows the selected form, as FindElement does, so a control outside that form gives 0.
uint32_t HtmlPage::FindControl(const std::string& ansiName) const {
  return ControlIdentity(FindElement("D" + ansiName));
}

}  // namespace velumar::control::page
