// The text of a profile file, as the settings store reads and changes it:
// "[section]" lines and "key=value" lines; sections and keys compare without
// case and the first match counts; blanks around names and values are
// trimmed; other lines are ignored when reading and kept when writing.
// Registry values are kept in such a file as their bytes in hexadecimal.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velumar::settings {

// The value of `key` in the first section named `section`; nothing when
// either is missing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// True when the entry can be written and read back as it is: a section and a
// key that are not blank and hold no line break or NUL, a section without
// "]", a key without "=" that does not begin with "[", a value without line
// break or NUL.
bool IsWritableProfileEntry(std::string_view section, std::string_view key, std::string_view value);

// The text with one writable entry set (names and value are trimmed first):
// replaced in place in the first matching section, else added after that
// section's last key line, else a new section at the end.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// A registry value's bytes as the registry file keeps them, and back; nothing
// for text of odd length or with a character that is not a hexadecimal digit.
std::string RegistryValueText(std::string_view bytes);
std::optional<std::string> RegistryValueBytes(std::string_view text);

}  // namespace velumar::settings
