// Members that bring stored seals onto the page and lock their fields:
// ShowWebSeals and LockSeal.
#include "control/page/holders.h"
#include "control/page/html_page.h"
#include "control/store/holder_record.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

// Inserts the holder of entry `index` and reads its record into it. The
// entry keeps its record only when no holder could be obtained.
void ShowEntry(WebObjectImpl& master, size_t index) {
  Process& process = master.process();
  std::string elementId = master.seals[index].elementId;
  std::string anchorId = master.seals[index].anchorId;
  page::HtmlPage page(master);
  std::optional<page::InsertedHolder> inserted;
  {
    page::CreatingHolder creating(process);
    inserted = page.InsertHolder(elementId, anchorId);
  }
  if (!inserted) return;
  auto holder = process.instances().Resolve(page::ControlIdentity(inserted->object));
  if (!holder || holder.get() == &master.self()) return;
  // Page script run by the insertion may have grown the list.
  SealEntry& entry = master.seals[index];
  master.AdoptHolder(entry, *holder, inserted->div);
  WebObjectImpl& h = holder->impl();
  page::NameHolder(h);
  // Read a copy: a rejection fires NotifyDelSeal, whose handler may grow the list.
  std::vector<uint8_t> record = entry.record;
  bool hasMove = entry.hasPendingPos;
  int32_t moveX = entry.pendingX, moveY = entry.pendingY;
  // A record that does not load removes its holder by a forced removal.
  bool shown = true;
  bool loaded = store::ReadRecordIntoHolder(h, record, &shown);
  SealEntry& after = master.seals[index];
  std::string_view text(reinterpret_cast<const char*>(after.record.data()), after.record.size());
  // The record is released once read and shown. A text record that failed to
  // load, or whose picture would pass the picture memory cap, is kept, so the
  // page's next save writes it back unchanged instead of losing the seal; its
  // entry has a holder now, so it is not shown again.
  if ((loaded && shown) || !store::IsTextRecord(text)) std::vector<uint8_t>().swap(after.record);
  if (loaded) {
    page::ApplyConfiguredPasswords(h);
    if (hasMove) h.Move(moveX, moveY, 0, 0, 3);
  }
}

}  // namespace

HRESULT WebObjectImpl::ShowWebSeals(int32_t& result) {
  result = rc::kAborted;
  if (seals.empty() && !process().serverAddress.empty() && !remoteId.empty()) {
    int32_t rc = page::RequestPageSeals(*this);
    if (rc != 0) {
      result = rc;
      return S_OK;
    }
  }
  if (seals.empty()) {
    result = rc::kNoSeals;
    return S_OK;
  }
  for (size_t i = 0; i < seals.size(); ++i) {
    if (seals[i].record.empty() || seals[i].name.empty() || seals[i].holder != 0) continue;
    ShowEntry(*this, i);
  }
  for (size_t i = 0; i < seals.size(); ++i) {
    auto holder = HolderOf(seals[i]);
    if (holder && holder->impl().record.protectPwdSet) page::LockFields(holder->impl(), true);
  }
  if (record.protectPwdSet) page::LockFields(*this, true);
  result = rc::kOk;
  page::ArmOverlayClick(*this);
  page::ArmDocumentRecheck(*this);
  return S_OK;
}

HRESULT WebObjectImpl::LockSeal(const std::string& name, int32_t lockedFlag, int32_t& result) {
  if (document() == nullptr) {
    result = rc::kUnknownError;
    return S_OK;
  }
  WebObjectImpl* target = this;
  if (!name.empty()) {
    SealEntry* entry = FindLiveEntry(name);
    if (entry == nullptr) {
      result = rc::kNoSuchSeal;
      return S_OK;
    }
    target = &HolderOf(*entry)->impl();
  }
  result = page::LockFields(*target, lockedFlag != 0) ? rc::kOk : rc::kUnknownError;
  return S_OK;
}

}  // namespace velumar::control
