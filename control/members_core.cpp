// Members whose whole behaviour belongs to the control object itself: the
// process-wide properties, the list walks, names, comments, the server time,
// files, and the small per-seal setters.
#include <cstdio>
#include <cstdlib>

#include "control/return_codes.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/builtin_settings.h"
#include "platform/fs/files.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

// Limits in bytes of the process's ANSI code page, not in characters: in code page 936, where a
// Chinese character takes two bytes, 63 bytes hold at most 31 of them.
constexpr size_t kNameBytes = 63;
constexpr size_t kServerAddressBytes = 259;
constexpr size_t kAdditionalInfoBytes = 511;

std::string Cut(Process& p, const std::string& s, size_t max) {
  return text::CutAnsi(s, max, p.ansi().codePage());
}

// A decimal number as C's atoi reads it: blanks, a sign and leading digits.
// Returns false when no digit is there; saturates instead of overflowing.
bool LeadingNumber(const std::string& s, size_t& pos, size_t end, int& value) {
  while (pos < end && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < end && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
  size_t start = pos;
  long long v = 0;
  while (pos < end && s[pos] >= '0' && s[pos] <= '9') {
    // Digits stop counting once v has reached 100000000, so v stays below 1000000000 and fits an
    // int with either sign: 123456789012 gives 123456789, and the rest is only skipped.
    if (v < 100000000) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  value = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

HRESULT WebObjectImpl::WebSInfoOne(int32_t& result) {
  result = static_cast<int32_t>(handle_);
  return S_OK;
}

HRESULT WebObjectImpl::PutHttpAddress(const std::string& v) {
  // Kept in the process object, so controls sharing it see the change. Setting needs no master,
  // while reading back does.
  process_.serverAddress = Cut(process_, v, kServerAddressBytes);
  return S_OK;
}

HRESULT WebObjectImpl::GetHttpAddress(std::string& result) {
  if (!IsMaster()) return S_FALSE;
  result = process_.serverAddress;
  return S_OK;
}

HRESULT WebObjectImpl::PutRemoteID(const std::string& v) {
  remoteId = v;
  return S_OK;
}

HRESULT WebObjectImpl::GetRemoteID(std::string& result) {
  if (!IsMaster()) return S_FALSE;
  result = remoteId;
  return S_OK;
}

namespace {
// Maps the property ids 4 to 8 to their colour for both the getter and the setter. With another id
// both still return S_OK, and nothing is stored or written to result.
int32_t* TipSlot(TipColours& c, int32_t dispid) {
  switch (dispid) {
    case 4:
      return &c.leftBackground;
    case 5:
      return &c.rightBackground;
    case 6:
      return &c.line;
    case 7:
      return &c.title;
    case 8:
      return &c.text;
    default:
      return nullptr;
  }
}
}  // namespace

HRESULT WebObjectImpl::PutTipColour(int32_t dispid, int32_t v) {
  if (int32_t* slot = TipSlot(process_.tipColours, dispid)) *slot = v;
  return S_OK;
}

HRESULT WebObjectImpl::GetTipColour(int32_t dispid, int32_t& result) {
  if (int32_t* slot = TipSlot(process_.tipColours, dispid)) result = *slot;
  return S_OK;
}

HRESULT WebObjectImpl::PutAdditionalInfo(const std::string& v) {
  process_.additionalInfo = Cut(process_, v, kAdditionalInfoBytes);
  return S_OK;
}

HRESULT WebObjectImpl::GetAdditionalInfo(std::string& result) {
  result = process_.additionalInfo;
  return S_OK;
}

HRESULT WebObjectImpl::GetLastLog(std::string& result) {
  if (!IsMaster()) return S_FALSE;
  result = lastLog;
  return S_OK;
}

HRESULT WebObjectImpl::SetPosition(int32_t x, int32_t y, const std::string& tag) {
  if (!IsMaster()) return S_FALSE;
  std::string anchor = Cut(process_, tag, kNameBytes);
  // An anchor that a text record could not carry back is refused.
  if (!store::IsTextRecordValue(anchor)) return S_FALSE;
  // Set only after the anchor passed, so a refused call leaves an earlier pending position in
  // force. HandWrite clears the flag and the anchor without applying them.
  hasPendingPos = true;
  pendingX = x;
  pendingY = y;
  anchorId = anchor;
  return S_OK;
}

// Walks the seal names for page script: mode 0 steps forward, mode 1 back, and mode 2 tests that
// the name exists. Whenever there is nothing to return, result stays untouched and the call still
// gives S_OK.
HRESULT WebObjectImpl::FindSeal(const std::string& name, int32_t mode, std::string& result) {
  if (!IsMaster()) return S_FALSE;
  if (seals.empty()) return S_OK;
  // The entries considered: the live ones, or, when the list's last entry has
  // no holder yet (store data set but not shown), those without holder.
  bool unshown = seals.back().holder == 0;
  std::vector<const SealEntry*> considered;
  for (const auto& e : seals) {
    if (unshown ? e.holder == 0 : IsLive(e)) considered.push_back(&e);
  }
  if (considered.empty()) return S_OK;
  if (name.empty()) {
    if (mode == 0) result = considered.front()->name;
    if (mode == 1) result = considered.back()->name;
    return S_OK;
  }
  size_t i = 0;
  while (i < considered.size() && considered[i]->name != name) ++i;
  if (i == considered.size()) return S_OK;
  switch (mode) {
    case 0:
      // Going forward stops at the end: with A, B, C, asking after B gives C and asking after C
      // gives nothing.
      if (i + 1 < considered.size()) result = considered[i + 1]->name;
      break;
    case 1: {
      // Going back wraps round: with A, B, C, index 0 becomes 2, so A gives C. In a list of one
      // the wrapped index is i itself, and nothing is returned.
      size_t prev = i == 0 ? considered.size() - 1 : i - 1;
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

HRESULT WebObjectImpl::GetRetCodeStr(int32_t code, std::string& result) {
  if (!IsMaster()) return S_FALSE;
  result = process_.ansi().FromUtf8(ReturnCodeTextUtf8(code));
  return S_OK;
}

namespace {

// The holder of the named live seal for a setter: an empty name is -121, no
// such seal -23 (then null).
WebObjectImpl* HolderForSetter(WebObjectImpl& master, const std::string& name, int32_t& result) {
  if (name.empty()) {
    result = -121;
    return nullptr;
  }
  SealEntry* entry = master.FindLiveEntry(name);
  if (entry == nullptr) {
    result = -23;
    return nullptr;
  }
  result = 0;
  return &master.HolderOf(*entry)->impl();
}

}  // namespace

HRESULT WebObjectImpl::SetSealSignData(const std::string& name, const std::string& data,
                                       int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  if (WebObjectImpl* h = HolderForSetter(*this, name, result))
    h->signData.assign(data.begin(), data.end());
  return S_OK;
}

HRESULT WebObjectImpl::SetSealComment(const std::string& name, int32_t command, int32_t index,
                                      const std::string& comment, std::string& result) {
  // Allowed on the master and on an instance without a master.
  if (master_ != 0 && !IsMaster()) return S_FALSE;
  if (name.empty()) return S_OK;
  PfxSigner& pfx = process_.pfx;
  // The callback is optional. Each of the three PFX commands runs it before changing the PFX
  // settings.
  auto dropSelection = [this] {
    if (process_.dropSignerSelection) process_.dropSignerSelection();
  };
  // The three reserved names are matched before any seal is looked up, so comments of a seal with
  // such a name cannot be reached.
  if (name == "SET_PFX_PIN") {
    dropSelection();
    pfx.password.assign(comment);
    result = "1";
    return S_OK;
  }
  if (name == "SET_PFX_DATA") {
    // Empty text gives S_FALSE; undecodable text or a failed write gives S_OK with result
    // untouched; only success writes "1".
    if (comment.empty()) return S_FALSE;
    std::vector<uint8_t> bytes = crypto::Base64Decode(comment);
    if (bytes.empty()) {
      process_.ui().ShowMessage({process_.ansi().FromUtf8("无效的PFX数据!"),
                                 process_.ansi().FromUtf8("警告"), ui::Icon::Error,
                                 ui::Buttons::Ok});
      return S_OK;
    }
    // The new file is written first; only then is the previous one of ours
    // deleted, so a failed write leaves the old selection in force.
    std::optional<std::string> path = fs::WriteNewTempFile("pfx", bytes);
    // Wiped before the path is tested, so the decoded bytes do not stay in this buffer when the
    // write fails either.
    SecureZero(bytes.data(), bytes.size());
    if (!path) return S_OK;
    dropSelection();
    // Takes no path, so it has to run while pfx still describes the previous file.
    process_.DeleteTemporaryPfx();
    pfx.path = process_.ansi().FromUtf8(*path);
    pfx.pathIsOurTemp = true;
    // The password falls back to the built-in default, so a SET_PFX_PIN must follow SET_PFX_DATA,
    // not precede it. SET_PFX_PATH leaves the password as it is.
    pfx.password.assign(settings::Builtin().defaultPfxPassword);
    process_.options() |= 0x1;
    result = "1";
    return S_OK;
  }
  if (name == "SET_PFX_PATH") {
    dropSelection();
    process_.DeleteTemporaryPfx();
    pfx.path = comment;
    if (comment.empty()) {
      // Bit 0x1 follows the path: set while a PFX file is chosen, cleared when an empty path gives
      // it up.
      process_.options() &= ~0x1U;
    } else {
      process_.options() |= 0x1;
    }
    result = "1";
    return S_OK;
  }
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  auto& list = HolderOf(*entry)->impl().comments;
  bool inRange = index >= 0 && static_cast<size_t>(index) < list.size();
  // 0 appends, 1 removes and 2 reads. The caller tells success from failure by result alone, as
  // each case ends in S_OK.
  switch (command) {
    case 0:
      if (!comment.empty()) {
        list.push_back(comment);
        result = comment;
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

HRESULT WebObjectImpl::SetCurrUser(const std::string& user) {
  if (!IsMaster()) return S_FALSE;
  if (user == "LOGIN_TO_SERVER") return S_OK;  // the login dialog comes with the server protocol
  if (user.rfind("CHECK:", 0) == 0) return S_FALSE;  // no server login is available yet
  std::string name = Cut(process_, user, kNameBytes);
  // The user goes into the records of the seals it places: refuse what they cannot carry.
  if (!store::IsTextRecordValue(name)) return S_FALSE;
  currentUser = name;
  return S_OK;
}

HRESULT WebObjectImpl::SetCurrTime(const std::string& time, int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  if (time.size() >= 256) return S_OK;  // ignored, result not written
  // year-month-day hour:minute:second
  int fields[6] = {};
  size_t pos = 0;
  const size_t n = time.size();
  auto until = [&](char sep, size_t from) { return time.find(sep, from); };
  // Preset so that each early return below reports -121; 0 is written only once the time has been
  // stored.
  result = -121;
  // Each search starts behind the previous separator. In "2024-05-06 07:08:09" they are found at
  // 4, 7, 10, 13 and 16, which makes the fields start at 0, 5, 8, 11, 14 and 17.
  size_t dash1 = until('-', 0);
  if (dash1 == std::string::npos) return S_OK;
  size_t dash2 = until('-', dash1 + 1);
  if (dash2 == std::string::npos) return S_OK;
  size_t blank = until(' ', dash2 + 1);
  if (blank == std::string::npos) return S_OK;
  size_t colon1 = until(':', blank + 1);
  if (colon1 == std::string::npos) return S_OK;
  size_t colon2 = until(':', colon1 + 1);
  if (colon2 == std::string::npos) return S_OK;
  const size_t starts[6] = {0, dash1 + 1, dash2 + 1, blank + 1, colon1 + 1, colon2 + 1};
  const size_t ends[6] = {dash1, dash2, blank, colon1, colon2, n};
  for (int i = 0; i < 6; ++i) {
    pos = starts[i];
    // The end bound keeps a number within its own field. Characters behind the digits are ignored,
    // so "09.5" as seconds reads as 9.
    if (!LeadingNumber(time, pos, ends[i], fields[i])) return S_OK;
  }
  // Fields that do not make a time are refused rather than normalised.
  const auto [year, month, day, hour, minute, second] =
      std::tuple{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return S_OK;
  std::optional<time_t> t = clock::MakeLocalTime(year, month, day, hour, minute, second);
  if (!t) return S_OK;
  // Converted back to catch a day the month does not have; tm_mon counts from 0, hence the month
  // less one.
  std::tm check = clock::LocalTime(*t);
  if (check.tm_mday != day || check.tm_mon != month - 1) return S_OK;  // 31 April and the like
  // Stored with the local clock's milliseconds of the same moment, so that time elapsed since can
  // be measured.
  process_.serverTime = Process::ServerTime{*t, process_.clock().NowMilliseconds()};
  result = 0;
  return S_OK;
}

HRESULT WebObjectImpl::SetMenuItem(const std::string& name, int32_t index, int32_t& result) {
  if (!IsMaster()) {
    result = -1;
    return S_FALSE;
  }
  if (WebObjectImpl* h = HolderForSetter(*this, name, result))
    h->menuMask = static_cast<uint32_t>(index);
  return S_OK;
}

HRESULT WebObjectImpl::DelLocalFile(const std::string& path) {
  if (!path.empty()) fs::DeleteFileInAllowedFolder(process_.ansi().ToUtf8(path));
  return S_OK;
}

HRESULT WebObjectImpl::GetTempFileName(std::string& result) {
  std::optional<std::string> path = fs::CreateTempFile();
  if (path) result = process_.ansi().FromUtf8(*path);
  return S_OK;
}

HRESULT WebObjectImpl::GetSealGeometry(int32_t dispid, const std::string& name, int32_t& result) {
  if (!IsMaster()) return S_FALSE;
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
  if (!IsMaster()) return S_FALSE;
  if (SealEntry* entry = FindLiveEntry(name)) result = HolderOf(*entry)->impl().zoom;
  return S_OK;
}

HRESULT WebObjectImpl::GetSealInfo(const std::string& name, int32_t type, std::string& result) {
  if (!IsMaster()) return S_FALSE;
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  const WebObjectImpl& h = HolderOf(*entry)->impl();
  if (type == 0) {
    std::tm tm = clock::LocalTime(h.record.sealTime);
    char buf[96];
    // Only the year is unpadded: 6 May 2024 comes out as 2024年05月06日 07:08:09.
    std::snprintf(buf, sizeof buf, "%d\xC4\xEA%02d\xD4\xC2%02d\xC8\xD5 %02d:%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // "年", "月", "日" in GBK; other code pages convert from UTF-8.
    if (process_.ansi().codePage() == 936) {
      result = buf;
    } else {
      // Formatted afresh from the same tm, because FromUtf8 needs UTF-8 and the first buffer holds
      // GBK bytes.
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
  if (!IsMaster()) return S_FALSE;
  for (auto& entry : seals) {
    // A holder is enough here, live or not, which is wider than what HolderForSetter accepts; an
    // empty name gets no -121 of its own.
    auto holder = HolderOf(entry);
    if (holder && entry.name == name) {
      holder->impl().autoVerify = value;
      result = 0;
      return S_OK;
    }
  }
  result = -23;
  return S_OK;
}

HRESULT WebObjectImpl::Login() { return S_OK; }

HRESULT WebObjectImpl::ReNameSeal(const std::string& oldName, const std::string& newName,
                                  int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  // Stays 0 when the old name is empty or matches nothing; only a refused new name changes it.
  result = 0;
  if (oldName.empty()) return S_OK;
  std::string name = Cut(process_, newName, kNameBytes);
  // A name that a text record could not carry back is refused.
  if (!store::IsTextRecordValue(name)) {
    result = -121;
    return S_OK;
  }
  for (auto& entry : seals) {
    // Entries not yet shown can be renamed as well as live ones; one that has a holder but is not
    // live is passed over.
    if (entry.name != oldName || !(entry.holder == 0 || IsLive(entry))) continue;
    entry.name = name;
    // The element id follows the name only while no holder exists; afterwards it stays as it was.
    if (entry.holder == 0) {
      // Element ids stay unique: an id that another entry already uses is not taken.
      bool taken = false;
      for (const auto& other : seals) {
        // Compared by address so the entry does not clash with itself, and without case, so
        // "Seal1" blocks "seal1".
        if (&other != &entry && dom::SameNoCase(other.elementId, name)) taken = true;
      }
      if (!taken) entry.elementId = name;
    }
    break;
  }
  return S_OK;
}

HRESULT WebObjectImpl::GetCurrentFormName(std::string& result) {
  if (!IsMaster()) return S_FALSE;
  result = formName;
  return S_OK;
}

HRESULT WebObjectImpl::SetWatermarkString(const std::string& name, const std::string& value,
                                          int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  // An empty name and an unknown one both end in -1 here, not in the -121 and -23 of
  // HolderForSetter.
  SealEntry* entry = name.empty() ? nullptr : FindLiveEntry(name);
  if (entry == nullptr) {
    result = -1;
    return S_OK;
  }
  HolderOf(*entry)->impl().watermark = value;
  Invalidate();
  result = 0;
  return S_OK;
}

HRESULT WebObjectImpl::GetPosition(const std::string& name, std::string& result) {
  if (!IsMaster()) return S_FALSE;
  for (const auto& entry : seals) {
    if (entry.name == name && (entry.holder == 0 || IsLive(entry))) {
      result = entry.anchorId;
      break;
    }
  }
  return S_OK;
}

HRESULT WebObjectImpl::ShowSeal(const std::string& name, int32_t show, int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  // Only the low byte counts, so 256 stores 0 just as 0 does.
  auto visibleByte = static_cast<uint8_t>(show & 0xFF);
  if (name.empty()) {
    for (auto& entry : seals) {
      if (!IsLive(entry)) continue;
      auto& h = HolderOf(entry)->impl();
      h.visible = visibleByte;
      h.Invalidate();
    }
    // An empty name reports 0 even when seals were changed, a named seal 1, and an unknown name
    // leaves result untouched.
    result = 0;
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

HRESULT WebObjectImpl::MovePopWnd(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!IsMaster()) return S_FALSE;
  // HandWritePop takes x and y from here for its next window and then clears the rectangle.
  process_.popupRect = {x, y, w, h};
  return S_OK;
}

HRESULT WebObjectImpl::SetCurrCertUser(const std::string& user) {
  if (!IsMaster()) return S_FALSE;
  uint32_t options = process_.options();
  // The name is dropped only when 0x200 is set without 0x100: options 0x200 clears it, while 0,
  // 0x100 and 0x300 store it. A non-empty stored name replaces the owner name of handwritten
  // seals.
  if ((options & 0x100) != 0 || (options & 0x200) == 0) {
    certUser = Cut(process_, user, kNameBytes);
  } else {
    certUser.clear();
  }
  return S_OK;
}

HRESULT WebObjectImpl::SetPredefHWRect(int32_t w, int32_t h, int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  // A negative size is refused and keeps the earlier pair; zero is accepted.
  if (w < 0 || h < 0) {
    result = 0;
    return S_OK;
  }
  predefWidth = w;
  predefHeight = h;
  result = 1;
  return S_OK;
}

HRESULT WebObjectImpl::GetCurrUser(std::string& result) {
  result = currentUser;
  return S_OK;
}

HRESULT WebObjectImpl::LockSealPosition(const std::string& name, int32_t& result) {
  if (!IsMaster()) return S_FALSE;
  bool any = false;
  // By index: a NotifySealLockPostion handler may run page script that grows the list.
  for (size_t i = 0; i < seals.size(); ++i) {
    if (!IsLive(seals[i]) || (!name.empty() && seals[i].name != name)) continue;
    // Locked before the event, so its handler already finds the seal locked.
    HolderOf(seals[i])->impl().positionLocked = true;
    // Copied because the handler may change the list, and a reference into it could then dangle.
    const std::string lockedName = seals[i].name;
    Fire(Event::SealLockPosition, lockedName);
    any = true;
    if (!name.empty()) break;
  }
  // -23 also answers an empty name when no seal is live.
  result = any ? 0 : -23;
  return S_OK;
}

}  // namespace velumar::control
