// The settings files' text over hostile bytes: the registry file and the
// user's profile files (Mirlowe.ini) are read, one entry is set and read
// back, and registry values go through their hexadecimal form and back.
// Input: section NUL key NUL value NUL file text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/profile_text.h"

namespace {

std::string_view Field(std::string_view& rest) {
  size_t nul = rest.find('\0');
  std::string_view field = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return field;
}

std::string_view Trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::settings;
  if (size > (64 << 10)) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view section = Field(rest);
  std::string_view key = Field(rest);
  std::string_view value = Field(rest);
  std::string_view text = rest;

  std::optional<std::string> before = FindProfileValue(text, section, key);
  if (before && before->size() > text.size()) __builtin_trap();
  if (IsWritableProfileEntry(section, key, value)) {
    // What is written reads back, and writing it again changes nothing.
    std::string updated = SetProfileValue(text, section, key, value);
    std::optional<std::string> after = FindProfileValue(updated, Trimmed(section), Trimmed(key));
    if (!after || *after != Trimmed(value)) __builtin_trap();
    if (SetProfileValue(updated, section, key, value) != updated) __builtin_trap();
  }
  std::optional<std::string> bytes = RegistryValueBytes(text);
  if (bytes && RegistryValueBytes(RegistryValueText(*bytes)) != bytes) __builtin_trap();
  if (RegistryValueBytes(RegistryValueText(text)) != std::string(text)) __builtin_trap();
  return 0;
}
