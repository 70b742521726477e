// Members that serve every instance or the process as a whole: the
// instance's identity, the process-wide properties, return-code texts, the
// server time, files and the pop-up and handwriting rectangles.
#include <tuple>

#include "control/web_object_impl.h"
#include "platform/fs/files.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_OK;

namespace {

constexpr size_t kServerAddressBytes = 259;
constexpr size_t kAdditionalInfoBytes = 511;

// A decimal number as C's atoi reads it: blanks, a sign and leading digits.
// Returns false when no digit is there; saturates instead of overflowing.
bool LeadingNumber(const std::string& s, size_t& pos, size_t end, int& value) {
  while (pos < end && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool negative = false;
  // At most one sign is taken, so "+-5" has no digit where one is expected and is refused.
  if (pos < end && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
  size_t start = pos;
  long long v = 0;
  while (pos < end && s[pos] >= '0' && s[pos] <= '9') {
    // Digits stop counting once v reaches 100000000 but are still consumed. The largest value is
    // therefore 99999999 * 10 + 9 = 999999999, which fits an int; "12345678901" yields 123456789.
    if (v < 100000000) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  // No digit was read, so value stays as the caller set it.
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
  // The address lives in the process object, not in this instance. ShowWebSeals requests seals
  // only when this address and the instance's own remoteId are both set and its list is empty.
  process_.serverAddress = CutAnsi(v, kServerAddressBytes);
  return S_OK;
}

HRESULT WebObjectImpl::GetHttpAddress(std::string& result) {
  result = process_.serverAddress;
  return S_OK;
}

HRESULT WebObjectImpl::PutRemoteID(const std::string& v) {
  remoteId = v;
  return S_OK;
}

HRESULT WebObjectImpl::GetRemoteID(std::string& result) {
  result = remoteId;
  return S_OK;
}

namespace {
// Maps a dispid from 4 to 8 to its colour field, for both accessors below. With any other id the
// setter changes nothing and the getter leaves result unwritten, yet both return S_OK.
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
  process_.additionalInfo.assign(CutAnsi(v, kAdditionalInfoBytes));
  // Clearing the flag makes the new text readable again through GetAdditionalInfo.
  process_.additionalInfoIsPassword = false;
  return S_OK;
}

HRESULT WebObjectImpl::GetAdditionalInfo(std::string& result) {
  // While the stored text is marked as a password, the caller gets an empty string instead of it.
  result = process_.additionalInfoIsPassword ? std::string() : std::string(process_.additionalInfo.str());
  return S_OK;
}

HRESULT WebObjectImpl::GetLastLog(std::string& result) {
  result = lastLog;
  return S_OK;
}

HRESULT WebObjectImpl::GetRetCodeStr(int32_t code, std::string& result) {
  // The texts are held in UTF-8, while strings handed to the caller are in the process's ANSI code
  // page.
  result = process_.ansi().FromUtf8(rc::ReturnCodeTextUtf8(code));
  return S_OK;
}

HRESULT WebObjectImpl::SetCurrTime(const std::string& time, int32_t& result) {
  if (time.size() >= 256) return S_OK;  // ignored, result not written
  // year-month-day hour:minute:second
  int fields[6] = {};
  size_t pos = 0;
  const size_t n = time.size();
  auto until = [&](char sep, size_t from) { return time.find(sep, from); };
  // Set before parsing, so each early return below reports invalid data without setting it again.
  result = rc::kInvalidData;
  // Separators are searched from left to right, each after the one before. "2024-03-05 08:09:10"
  // gives positions 4, 7, 10, 13 and 16, hence the field ranges 0-4, 5-7, 8-10, 11-13, 14-16 and
  // 17-19, ends excluded.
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
    if (!LeadingNumber(time, pos, ends[i], fields[i])) return S_OK;
  }
  // Fields that do not make a time are refused rather than normalised.
  const auto [year, month, day, hour, minute, second] =
      std::tuple{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  // Day 31 passes here for any month; the comparison after the conversion back catches days the
  // month lacks. Second 60 is let through as a leap second.
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return S_OK;
  std::optional<time_t> t = clock::MakeLocalTime(year, month, day, hour, minute, second);
  if (!t) return S_OK;
  std::tm check = clock::LocalTime(*t);
  if (check.tm_mday != day || check.tm_mon != month - 1) return S_OK;  // 31 April and the like
  // The given time is stored together with the clock reading at this moment, so the two belong
  // together and must be replaced as a pair. A refused time leaves the earlier pair in force.
  process_.serverTime = Process::ServerTime{*t, process_.clock().NowMilliseconds()};
  result = rc::kOk;
  return S_OK;
}

HRESULT WebObjectImpl::DelLocalFile(const std::string& path) {
  // The outcome of the deletion is not reported: S_OK comes back whether or not a file was
  // removed.
  if (!path.empty()) fs::DeleteFileInAllowedFolder(process_.files, process_.ansi().ToUtf8(path));
  return S_OK;
}

HRESULT WebObjectImpl::GetTempFileName(std::string& result) {
  std::optional<std::string> path = fs::CreateTempFile(process_.files);
  // If no file could be created, result stays unwritten and the call still returns S_OK.
  if (path) result = process_.ansi().FromUtf8(*path);
  return S_OK;
}

HRESULT WebObjectImpl::Login() { return S_OK; }

HRESULT WebObjectImpl::MovePopWnd(int32_t x, int32_t y, int32_t w, int32_t h) {
  process_.popupRect = {x, y, w, h};
  return S_OK;
}

HRESULT WebObjectImpl::SetPredefHWRect(int32_t w, int32_t h, int32_t& result) {
  // Here rc::kOk reports a refusal and 1 reports that the size was stored. A negative side leaves
  // both old values in place; zero is accepted.
  if (w < 0 || h < 0) {
    result = rc::kOk;
    return S_OK;
  }
  predefWidth = w;
  predefHeight = h;
  result = 1;
  return S_OK;
}

}  // namespace velumar::control
