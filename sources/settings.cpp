/*
 * Reads and writes settings as encoded text through a store the caller passes in, keeping no state
 * of its own. Reads share one bounded fetch of the stored text, then decode it; numbers are
 * further cut at their NUL, parsed and range-checked. Writes encode and store without range
 * checks, so a bad number is replaced only when it is next read.
 */
#include "sources/settings.h"

#include <algorithm>

#include "crypto/nibble.h"
#include "sources/config/config_reader.h"

namespace velumar::sources {
namespace {

constexpr const char* kUserInfo = "USER_INFO";

std::string StoredText(settings::SettingsStore& store, std::string_view section,
                       std::string_view key) {
  auto value = store.ReadProfileString(kSettingsFile, section, key);
  if (!value) return {};
  // 521 is odd, so a text cut here holds 260 whole digit pairs and one spare character.
  if (value->size() > kSettingReadChars) value->resize(kSettingReadChars);
  return *value;
}

// A decimal setting as its text up to the NUL; nothing when missing or empty.
std::optional<int32_t> DecimalSetting(settings::SettingsStore& store, std::string_view key) {
  std::string bytes = ReadSetting(store, kUserInfo, key, 64);
  // "31303000" decodes to four bytes and is cut to "100"; without a NUL, find gives npos and the
  // whole text stays.
  std::string text = bytes.substr(0, bytes.find('\0'));
  if (text.empty()) return std::nullopt;
  return DecimalPrefixValue(text);
}

// Out-of-range values are replaced, not clamped: a PenWidth of 300 reads as 5, not 255.
int32_t InRangeOr(std::optional<int32_t> value, int32_t low, int32_t high, int32_t fallback) {
  if (!value || *value < low || *value > high) return fallback;
  return *value;
}

}  // namespace

std::string ReadSetting(settings::SettingsStore& store, std::string_view section,
                        std::string_view key, size_t byteCount) {
  // Zero must leave here, since byteCount - 1 would wrap to the largest size_t.
  if (byteCount == 0) return {};
  std::vector<uint8_t> bytes = crypto::NibbleDecode(StoredText(store, section, key), byteCount - 1);
  return std::string(bytes.begin(), bytes.end());
}

size_t StoredSettingSize(settings::SettingsStore& store, std::string_view section,
                         std::string_view key) {
  // Counts the NUL too: "31303000" gives 4. An odd last character is dropped by the division.
  return StoredText(store, section, key).size() / 2;
}

bool WriteSetting(settings::SettingsStore& store, std::string_view section, std::string_view key,
                  std::span<const uint8_t> bytes) {
  return store.WriteProfileString(kSettingsFile, section, key, crypto::NibbleEncode(bytes));
}

bool WriteDecimalSetting(settings::SettingsStore& store, std::string_view section,
                         std::string_view key, int64_t value) {
  return store.WriteProfileString(kSettingsFile, section, key,
                                  crypto::NibbleEncodeText(std::to_string(value), true));
}

HandwritingSettings ReadHandwritingSettings(settings::SettingsStore& store) {
  HandwritingSettings values;
  values.pageMode = InRangeOr(DecimalSetting(store, "PageMode"), 10, 800, 100);
  values.penWidth = InRangeOr(DecimalSetting(store, "PenWidth"), 1, 255, 5);
  // Level 0 ("灵敏度一", pressure ignored) is kept like every other level.
  values.penWriteSet = InRangeOr(DecimalSetting(store, "PenWriteSet"), 0, 11, 5);
  auto color = DecimalSetting(store, "UserColor");
  // Masked instead of range-checked, so -1 reads as 0xFFFFFF and a stored 0 stays 0; 255 is used
  // only without a value.
  values.userColor = color ? static_cast<uint32_t>(*color) & 0xFFFFFFU : 255U;
  return values;
}

bool WriteHandwritingSettings(settings::SettingsStore& store, const HandwritingSettings& values) {
  bool ok = WriteDecimalSetting(store, kUserInfo, "PageMode", values.pageMode);
  // The write stands left of && so that it still runs after an earlier one failed.
  ok = WriteDecimalSetting(store, kUserInfo, "PenWidth", values.penWidth) && ok;
  ok = WriteDecimalSetting(store, kUserInfo, "UserColor", values.userColor & 0xFFFFFFU) && ok;
  ok = WriteDecimalSetting(store, kUserInfo, "PenWriteSet", values.penWriteSet & 0xFF) && ok;
  return ok;
}

}  // namespace velumar::sources
