// Roles of the instances and the seal-list helpers every member uses.
#include "control/web_object_impl.h"

#include "control/interact/tooltip.h"

#include "control/page/html_page.h"
#include "control/render/canvas.h"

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

void WebObjectImpl::SetClientSite(std::shared_ptr<ClientSite> site) {
  if (!site) return;
  site_ = std::move(site);
  containerWindow = site_->containerWindow();
  interact::CreateTooltip(*this);
  dom::Document* doc = site_->document();
  if (doc == nullptr) return;

  page::HtmlPage page(*this);
  uint32_t candidate = page.FindControl("VelumarSeal");
  if (candidate == 0) candidate = handle_;

  if (process_.creatingHolder) {
    master_ = candidate;
    pageRole = true;
    isHolder_ = true;
    return;
  }
  // Every editable field of the page as it is now: the document that an
  // empty-name lock locks and that seals without fields of their own protect.
  page.CollectEditableFields();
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
  entry.serial = ++entrySerial_;
  seals.push_back(std::move(entry));
  return seals.back();
}

bool WebObjectImpl::NameInUse(const std::string& name) {
  for (size_t position : entryIndex.Named(seals, name)) {
    const SealEntry& e = seals[position];
    if (e.holder == 0 || IsLive(e)) return true;
  }
  return false;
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
