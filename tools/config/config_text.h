// Conversion of a configuration text between UTF-8 (what people edit) and the
// stored ANSI bytes: every "<P%d>" ... "</P%d>" section is in code page %d,
// the rest in GBK (code page 936).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velumar::tools {

struct Converted {
  std::optional<std::string> text;
  std::string error;  // when text is empty
};

Converted Utf8ToStored(std::string_view utf8);
Converted StoredToUtf8(std::string_view ansi);

}  // namespace velumar::tools
