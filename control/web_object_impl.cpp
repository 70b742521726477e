// Roles of the instances and the seal-list helpers every member uses.
#include "control/web_object_impl.h"

namespace velumar::control {

WebObjectImpl::WebObjectImpl(Process& process, WebObject& self) : process_(process), self_(self) {}

WebObjectImpl::~WebObjectImpl() = default;

std::shared_ptr<WebObject> WebObjectImpl::Master() const {
  return process_.instances().Resolve(master_);
}

void WebObjectImpl::Fire(Event event, const std::string& name) {
  com::Variant arg = com::Variant::Bstr(process_.ansi().ToUtf16(name));
  auto master = Master();
  com::ConnectionPoint& point = master ? master->impl().events() : events_;
  point.Fire(static_cast<com::DISPID>(event), std::span<const com::Variant>(&arg, 1));
}

namespace {

// The identity an <object> element's scripting object answers for DISPID 1, or 0.
uint32_t IdentityOf(dom::Element* element) {
  if (element == nullptr || !element->IsTag("object") || !element->object) return 0;
  com::Variant result;
  com::HRESULT hr =
      com::InvokeFromScript(*element->object, 1, com::MemberKind::PropGet, {}, result);
  if (com::Failed(hr) || result.type() != com::Variant::Type::I4) return 0;
  return static_cast<uint32_t>(result.i4());
}

bool IsTextInput(const dom::Element& e) {
  if (!e.IsTag("input")) return false;
  std::string type = e.InputType();
  return type == "text" || type == "password";
}

bool IsHiddenInput(const dom::Element& e) { return e.IsTag("input") && e.InputType() == "hidden"; }

// A form field's name: its name, or its id when the name is empty.
std::string FieldName(const dom::Element& e) {
  std::string name = e.name();
  return name.empty() ? e.id() : name;
}

}  // namespace

void WebObjectImpl::SetClientSite(std::shared_ptr<ClientSite> site) {
  if (!site) return;
  site_ = std::move(site);
  containerWindow = site_->containerWindow();
  dom::Document* doc = site_->document();
  if (doc == nullptr) return;

  uint32_t candidate = IdentityOf(doc->ElementById("DVelumarSeal"));
  if (candidate == 0) candidate = handle_;

  if (process_.creatingHolder) {
    master_ = candidate;
    pageRole = true;
    isHolder_ = true;
    return;
  }
  // Every editable field of the page as it is now: the document that an
  // empty-name lock locks and that seals without fields of their own protect.
  for (dom::Element* e : doc->All()) {
    bool editable =
        ((e->IsTag("textarea") || IsTextInput(*e)) && !e->ReadOnly() && !e->Disabled()) ||
        (e->IsTag("select") && !e->Disabled()) || IsHiddenInput(*e);
    if (!editable) continue;
    std::string name = process_.ansi().FromUtf8(FieldName(*e));
    if (name.empty()) continue;
    fieldList.push_back({name, 1});
  }
  hasLockableFields = !fieldList.empty();
  if (candidate == handle_) {
    master_ = handle_;
    pageRole = true;
  }
}

std::shared_ptr<WebObject> WebObjectImpl::HolderOf(const SealEntry& entry) const {
  return process_.instances().Resolve(entry.holder);
}

bool WebObjectImpl::IsLive(const SealEntry& entry) const {
  auto holder = HolderOf(entry);
  return holder && !holder->impl().deleted;
}

SealEntry* WebObjectImpl::FindLiveEntry(const std::string& name) {
  for (auto& entry : seals) {
    if (entry.name == name && IsLive(entry)) return &entry;
  }
  return nullptr;
}

SealEntry& WebObjectImpl::AddEntry(SealEntry entry) {
  seals.push_back(std::move(entry));
  return seals.back();
}

void WebObjectImpl::AdoptHolder(SealEntry& entry, WebObject& holder, dom::Element* holderDiv) {
  WebObjectImpl& h = holder.impl();
  h.SetMaster(handle_);
  h.MarkHolder();
  h.pageRole = true;
  h.holderElement = holderDiv;
  h.sealName = entry.name;
  h.elementId = entry.elementId;
  h.anchorId = entry.anchorId;
  entry.holder = h.handle();
}

void WebObjectImpl::Invalidate() {
  // The container redraws the instance (for the master: its whole window)
  // the next time it renders; nothing is drawn here.
  if (process_.repaint) process_.repaint(handle_);
}

}  // namespace velumar::control
