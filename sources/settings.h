// The settings file "Mirlowe.ini" and the handwriting settings kept in it.
// Every value is stored as nibble text of its bytes; texts are stored with
// their terminating NUL ("100" as "31303000").
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace velumar::sources {

inline constexpr const char* kSettingsFile = "Mirlowe.ini";
// At most this many characters of a stored value are read.
inline constexpr size_t kSettingReadChars = 521;

// The bytes of a setting: at most byteCount - 1 of them, since byteCount
// counts the terminating NUL of the caller's buffer. A missing key reads as empty.
std::string ReadSetting(settings::SettingsStore& store, std::string_view section,
                        std::string_view key, size_t byteCount);
// The number of bytes the stored text would give (the read without a buffer).
size_t StoredSettingSize(settings::SettingsStore& store, std::string_view section,
                         std::string_view key);
// Stores at most 260 bytes.
bool WriteSetting(settings::SettingsStore& store, std::string_view section, std::string_view key,
                  std::span<const uint8_t> bytes);
// A decimal value as text with its NUL.
bool WriteDecimalSetting(settings::SettingsStore& store, std::string_view section,
                         std::string_view key, int64_t value);

// Handwriting settings of section "USER_INFO", read at start-up and written
// back at shut-down. Values outside their ranges read as the defaults.
struct HandwritingSettings {
  int32_t pageMode = 100;    // "PageMode", 10 to 800
  int32_t penWidth = 5;      // "PenWidth", 1 to 255
  int32_t penWriteSet = 5;   // "PenWriteSet" (sensitivity), 0 to 11
  uint32_t userColor = 255;  // "UserColor", COLORREF
};

HandwritingSettings ReadHandwritingSettings(settings::SettingsStore& store);
bool WriteHandwritingSettings(settings::SettingsStore& store, const HandwritingSettings& values);

}  // namespace velumar::sources
