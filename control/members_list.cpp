// Members that walk the seal list and act on holders in the page: removal,
// the two checks, moving, zooming and the current form.
#include "control/page/html_page.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

// Runs `check` on the named live seal, or on every live seal for an empty
// name: the last non-zero result, 0 when all passed, rc::kNoSuchSeal when none was checked.
template <typename Check>
int32_t CheckSeals(WebObjectImpl& master, const std::string& name, Check check) {
  if (!name.empty()) {
    SealEntry* entry = master.FindLiveEntry(name);
    return entry ? check(master.HolderOf(*entry)->impl()) : rc::kNoSuchSeal;
  }
  bool any = false;
  int32_t result = rc::kOk;
  // By index: a check may show a message box, whose modal loop may run page
  // script that grows the list.
  for (size_t i = 0; i < master.seals.size(); ++i) {
    if (!master.IsLive(master.seals[i])) continue;
    any = true;
    std::shared_ptr<WebObject> holder = master.HolderOf(master.seals[i]);
    int32_t r = check(holder->impl());
    if (r != 0) result = r;
  }
  return any ? result : rc::kNoSuchSeal;
}

}  // namespace

HRESULT WebObjectImpl::VerifyDoc(const std::string& name, int32_t& result) {
  result = CheckSeals(*this, name, [](WebObjectImpl& h) { return h.CheckDocument(); });
  return S_OK;
}

HRESULT WebObjectImpl::VerifySeal(const std::string& name, int32_t& result) {
  result = CheckSeals(*this, name, [](WebObjectImpl& h) { return h.CheckSeal(); });
  return S_OK;
}

HRESULT WebObjectImpl::DelSeal(const std::string& name, int32_t& result) {
  bool removed = false;
  // By index: a NotifyDelSeal handler may run page script that grows the list.
  for (size_t i = 0; i < seals.size(); ++i) {
    if (!IsLive(seals[i]) || (!name.empty() && seals[i].name != name)) continue;
    std::shared_ptr<WebObject> holder = HolderOf(seals[i]);
    // A seal kept hidden with its stored record (its picture was not made)
    // is removed from the next save as well.
    std::vector<uint8_t>().swap(seals[i].record);
    holder->impl().Remove(/*forced=*/true, /*askPassword=*/false);
    removed = true;
    if (!name.empty()) break;
  }
  result = removed ? rc::kOk : rc::kNoSuchSeal;
  return S_OK;
}

void WebObjectImpl::ForcedRemoval() {
  deleted = true;
  if (holderElement != nullptr) holderElement->SetStyleProperty("visibility", "hidden");
  Invalidate();
  Fire(Event::DelSeal, sealName);
}

void WebObjectImpl::Move(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t mask,
                         bool extraRoom) {
  dom::Document* doc = document();
  if (doc == nullptr || holderElement == nullptr) return;
  if ((mask & 0x10) != 0) {
    x += doc->scrollLeft;
    y += doc->scrollTop;
  }
  int32_t extraWidth = 0, extraHeight = 0;
  uint32_t options = process().options();
  if (extraRoom) {
    if ((options & option::kCaptionRoomBeside) != 0) {
      extraWidth = option::kCaptionRoomWidth;
    } else if ((options & option::kCaptionStripBelow) != 0) {
      extraHeight = option::kCaptionStripHeight;
    }
  }
  auto scaled = [this](int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * zoom + 50) / 100);
  };
  // Sizes are worked out only for the parts the mask writes.
  page::HtmlPage::SetGeometry(*holderElement, x, y, (mask & 4) != 0 ? scaled(w) + extraWidth : 0,
                              (mask & 8) != 0 ? scaled(h) + extraHeight : 0, mask);
  if ((mask & 1) != 0) posX = x;
  if ((mask & 2) != 0) posY = y;
  if ((mask & 4) != 0) imageWidth = w;
  if ((mask & 8) != 0) imageHeight = h;
  if ((mask & 3) != 0) moved = true;
}

HRESULT WebObjectImpl::MoveSealPosition(const std::string& name, int32_t x, int32_t y,
                                        const std::string& tag, int32_t& result) {
  constexpr int32_t kKeep = 65535;
  for (auto& entry : seals) {
    if (entry.name != name) continue;
    auto holder = HolderOf(entry);
    if (!holder) {
      if (x != kKeep) entry.pendingX = x;
      if (y != kKeep) entry.pendingY = y;
      if (x != kKeep && y != kKeep) entry.hasPendingPos = true;
      entry.anchorId = CutAnsi(tag, kNameBytes);
    } else if (x != kKeep && y != kKeep) {
      holder->impl().Move(x, y, 0, 0, 3);
    }
  }
  result = rc::kOk;
  return S_OK;
}

HRESULT WebObjectImpl::SetSealZoom(const std::string& name, int32_t newZoom) {
  if (newZoom < 10 || newZoom > 800) return S_FALSE;
  if (SealEntry* entry = FindLiveEntry(name)) {
    WebObjectImpl& h = HolderOf(*entry)->impl();
    h.zoom = newZoom;
    h.Move(h.posX, h.posY, h.imageWidth, h.imageHeight, 15, /*extraRoom=*/false);
  }
  return S_OK;
}

HRESULT WebObjectImpl::SetCurrentForm(const std::string& form, int32_t& result) {
  page::HtmlPage page(*this);
  if (page.document() == nullptr) {
    result = rc::kUnknownError;
    return S_FALSE;
  }
  if (!page.SelectForm(form)) {
    result = rc::kUnknownError;
    return S_OK;
  }
  formName = form;
  result = rc::kOk;
  return S_OK;
}

HRESULT WebObjectImpl::GetCurrentFormName(std::string& result) {
  result = formName;
  return S_OK;
}

}  // namespace velumar::control
