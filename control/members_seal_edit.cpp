// Members that read or set one seal, or every live seal, through the master's
// list: positions, names, the list walk, comments, menu masks, zoom, signed
// data, watermarks, visibility and position locks.
#include <cstdio>
#include <optional>

#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

HRESULT WebObjectImpl::SetPosition(int32_t x, int32_t y, const std::string& tag) {
  // The tag is cut first, so the check below judges the text that would be kept. A refusal comes
  // before any field is written and leaves the earlier pending position whole.
  std::string anchor = CutAnsi(tag, kNameBytes);
  // An anchor that a text record could not carry back is refused.
  if (!store::IsTextRecordValue(anchor)) return S_FALSE;
  hasPendingPos = true;
  pendingX = x;
  pendingY = y;
  anchorId = anchor;
  return S_OK;
}

HRESULT WebObjectImpl::FindSeal(const std::string& name, int32_t mode, std::string& result) {
  if (seals.empty()) return S_OK;
  // The entries considered: the live ones, or, when the list's last entry has
  // no holder yet (store data set but not shown), those without holder.
  bool unshown = seals.back().holder == 0;
  // Pointers into the list are good only while it does not grow; nothing in this method adds
  // entries or runs page script.
  std::vector<const SealEntry*> considered;
  for (const auto& e : seals) {
    if (unshown ? e.holder == 0 : IsLive(e)) considered.push_back(&e);
  }
  if (considered.empty()) return S_OK;
  // Without a name, mode 0 gives the first seal and mode 1 the last, which is how a caller starts
  // a walk. Wherever nothing is found, result stays unwritten.
  if (name.empty()) {
    if (mode == 0) result = considered.front()->name;
    if (mode == 1) result = considered.back()->name;
    return S_OK;
  }
  size_t i = 0;
  while (i < considered.size() && considered[i]->name != name) ++i;
  if (i == considered.size()) return S_OK;
  // Mode 0 steps forward and stops at the end, mode 1 steps back and wraps round, mode 2 confirms
  // that the name exists. With A, B, C, mode 1 on A gives C, while mode 0 on C leaves result
  // alone.
  switch (mode) {
    case 0:
      if (i + 1 < considered.size()) result = considered[i + 1]->name;
      break;
    case 1: {
      size_t prev = i == 0 ? considered.size() - 1 : i - 1;
      // With a single entry the previous one is the entry itself, so nothing is returned.
      if (prev != i) result = considered[prev]->name;
      break;
    }
    case 2:
      result = name;
      break;
    default:
      break;
  }
  return S_OK;
}

namespace {

// The holder of the named live seal for a setter: an empty name is
// rc::kInvalidData, no such seal rc::kNoSuchSeal (then null).
WebObjectImpl* HolderForSetter(WebObjectImpl& master, const std::string& name, int32_t& result) {
  if (name.empty()) {
    result = rc::kInvalidData;
    return nullptr;
  }
  SealEntry* entry = master.FindLiveEntry(name);
  if (entry == nullptr) {
    result = rc::kNoSuchSeal;
    return nullptr;
  }
  result = rc::kOk;
  // The raw pointer does not keep the holder alive, so callers use it at once and do not store it.
  return &master.HolderOf(*entry)->impl();
}

}  // namespace

HRESULT WebObjectImpl::SetSealSignData(const std::string& name, const std::string& data,
                                       int32_t& result) {
  if (WebObjectImpl* h = HolderForSetter(*this, name, result))
    h->signData.assign(data.begin(), data.end());
  return S_OK;
}

HRESULT WebObjectImpl::SetSealComment(const std::string& name, int32_t command, int32_t index,
                                      std::string_view comment, std::string& result) {
  if (name.empty()) return S_OK;
  // PFX commands come before the seal lookup, so a seal named SET_PFX_PIN, SET_PFX_DATA or
  // SET_PFX_PATH cannot have its comments reached here. nullopt means the name is not a command.
  if (std::optional<HRESULT> hr = PfxCommand(name, comment, result)) return *hr;
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  auto& list = HolderOf(*entry)->impl().comments;
  // The sign is tested before the cast, because a negative index would turn into a huge size_t.
  bool inRange = index >= 0 && static_cast<size_t>(index) < list.size();
  // Command 0 appends and ignores index, 1 removes, 2 reads. Removal returns the removed text and
  // moves later comments down: from {a, b}, removing index 0 returns a and leaves b at index 0.
  switch (command) {
    case 0:
      if (!comment.empty()) {
        list.emplace_back(comment);
        result.assign(comment);
      }
      break;
    case 1:
      if (index == -1) {
        list.clear();
        result = "OK";
      } else if (inRange) {
        result = list[static_cast<size_t>(index)];
        list.erase(list.begin() + index);
      }
      break;
    case 2:
      if (inRange) result = list[static_cast<size_t>(index)];
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT WebObjectImpl::SetMenuItem(const std::string& name, int32_t index, int32_t& result) {
  // The argument called index is stored whole as a bit mask, replacing the earlier mask.
  if (WebObjectImpl* h = HolderForSetter(*this, name, result))
    h->menuMask = static_cast<uint32_t>(index);
  return S_OK;
}

HRESULT WebObjectImpl::GetSealGeometry(int32_t dispid, const std::string& name, int32_t& result) {
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  const WebObjectImpl& h = HolderOf(*entry)->impl();
  switch (dispid) {
    case 34:
      result = h.posX;
      break;
    case 35:
      result = h.posY;
      break;
    // Width and height are the sizes before zoom, as Move stores them. At zoom 50 a width of 200
    // is written to the element as 100, leaving caption room aside, but is returned as 200.
    case 36:
      result = h.imageWidth;
      break;
    case 37:
      result = h.imageHeight;
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT WebObjectImpl::GetSealZoom(const std::string& name, int32_t& result) {
  if (SealEntry* entry = FindLiveEntry(name)) result = HolderOf(*entry)->impl().zoom;
  return S_OK;
}

HRESULT WebObjectImpl::GetSealInfo(const std::string& name, int32_t type, std::string& result) {
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  const WebObjectImpl& h = HolderOf(*entry)->impl();
  if (type == 0) {
    std::tm tm = clock::LocalTime(h.record.sealTime);
    char buf[96];
    // The GBK bytes are spelled as escapes so that they do not depend on the encoding of the
    // source file. tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(buf, sizeof buf, "%d\xC4\xEA%02d\xD4\xC2%02d\xC8\xD5 %02d:%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // "年", "月", "日" in GBK; other code pages convert from UTF-8.
    if (process_.ansi().codePage() == 936) {
      result = buf;
    } else {
      std::snprintf(buf, sizeof buf, "%d年%02d月%02d日 %02d:%02d:%02d", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      result = process_.ansi().FromUtf8(buf);
    }
  } else if (type == 1) {
    result = h.record.sealId;
  }
  return S_OK;
}

HRESULT WebObjectImpl::SetDocAutoVerify(const std::string& name, int32_t value, int32_t& result) {
  for (auto& entry : seals) {
    auto holder = HolderOf(entry);
    // Asks only for a holder, not for IsLive as the other setters do. An empty name does not stand
    // for all seals here.
    if (holder && entry.name == name) {
      holder->impl().autoVerify = value;
      result = rc::kOk;
      return S_OK;
    }
  }
  result = rc::kNoSuchSeal;
  return S_OK;
}

HRESULT WebObjectImpl::ReNameSeal(const std::string& oldName, const std::string& newName,
                                  int32_t& result) {
  // Success is also what the caller gets when oldName is empty or matches no entry.
  result = rc::kOk;
  if (oldName.empty()) return S_OK;
  std::string name = CutAnsi(newName, kNameBytes);
  // A name that a text record could not carry back is refused.
  if (!store::IsTextRecordValue(name)) {
    result = rc::kInvalidData;
    return S_OK;
  }
  for (auto& entry : seals) {
    // Entries not shown yet can be renamed as well as live ones; an entry whose holder is no
    // longer live is passed over.
    if (entry.name != oldName || !(entry.holder == 0 || IsLive(entry))) continue;
    entry.name = name;
    // The index must not outlive a name change, or lookups could go by the old name.
    entryIndex.Reset();
    // ShowEntry reads elementId when it inserts the holder, so the id can still follow the name
    // until then. Once a holder exists, only the entry's name changes.
    if (entry.holder == 0) {
      // Element ids stay unique: an id that another entry already uses is not taken.
      bool taken = false;
      for (const auto& other : seals) {
        // The comparison ignores case: if another entry uses "SEAL1", renaming to "Seal1" changes
        // the name but keeps the old element id.
        if (&other != &entry && dom::SameNoCase(other.elementId, name)) taken = true;
      }
      if (!taken) entry.elementId = name;
    }
    break;
  }
  return S_OK;
}

HRESULT WebObjectImpl::SetWatermarkString(const std::string& name, const std::string& value,
                                          int32_t& result) {
  // An empty name is turned away here instead of reaching FindLiveEntry, and is reported like an
  // unknown seal.
  SealEntry* entry = name.empty() ? nullptr : FindLiveEntry(name);
  if (entry == nullptr) {
    result = rc::kNotDone;
    return S_OK;
  }
  HolderOf(*entry)->impl().watermark = value;
  Invalidate();
  result = rc::kOk;
  return S_OK;
}

HRESULT WebObjectImpl::GetPosition(const std::string& name, std::string& result) {
  for (const auto& entry : seals) {
    if (entry.name == name && (entry.holder == 0 || IsLive(entry))) {
      // What comes back is the id of the anchor element, not coordinates; GetSealGeometry gives
      // those.
      result = entry.anchorId;
      break;
    }
  }
  return S_OK;
}

HRESULT WebObjectImpl::ShowSeal(const std::string& name, int32_t show, int32_t& result) {
  // Only the low byte counts: 256 hides the seal like 0, and -1 is stored as 255.
  auto visibleByte = static_cast<uint8_t>(show & 0xFF);
  if (name.empty()) {
    for (auto& entry : seals) {
      if (!IsLive(entry)) continue;
      auto& h = HolderOf(entry)->impl();
      h.visible = visibleByte;
      h.Invalidate();
    }
    // Reported even if no seal was live. A named seal reports 1 instead, and an unknown name
    // leaves result unwritten.
    result = rc::kOk;
    return S_OK;
  }
  if (SealEntry* entry = FindLiveEntry(name)) {
    auto& h = HolderOf(*entry)->impl();
    h.visible = visibleByte;
    h.Invalidate();
    result = 1;
  }
  return S_OK;
}

HRESULT WebObjectImpl::LockSealPosition(const std::string& name, int32_t& result) {
  bool any = false;
  // By index: a NotifySealLockPostion handler may run page script that grows the list.
  for (size_t i = 0; i < seals.size(); ++i) {
    if (!IsLive(seals[i]) || (!name.empty() && seals[i].name != name)) continue;
    HolderOf(seals[i])->impl().positionLocked = true;
    // The name is copied because a handler that grows the list can move the entries, which would
    // leave a reference dangling. The lock is set before the event, so the handler already finds
    // it in force.
    const std::string lockedName = seals[i].name;
    Fire(Event::SealLockPosition, lockedName);
    any = true;
    // A given name locks its first live match only; an empty name goes on through the list,
    // including live entries added by handlers.
    if (!name.empty()) break;
  }
  result = any ? rc::kOk : rc::kNoSuchSeal;
  return S_OK;
}

}  // namespace velumar::control
