// The page charset detection and decoding over hostile bytes: a page decoded
// through a charset comes out as valid UTF-8, and the declared charset is a
// lower-case name without blanks, quotes or separators. The first byte
// chooses a charset to convert the rest from directly, or (0) the page path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/page/page_charset.h"
#include "platform/text/charset.h"

namespace {

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

constexpr const char* kCharsets[] = {"gb2312",     "GBK",          "gb18030",  "big5",
                                     "shift_jis",  "euc-kr",       "utf-16le", "utf-16be",
                                     "iso-8859-1", "windows-1252", "utf-8",    "utf-7"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (64 << 10)) return 0;
  std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t choice = data[0];
  if (choice == 0 || choice > sizeof kCharsets / sizeof kCharsets[0]) {
    std::string declared = velumar::control::page::DeclaredCharset(page);
    for (char c : declared) {
      if ((c >= 'A' && c <= 'Z') || c == ' ' || c == '"' || c == '\'' || c == ';' || c == '/' ||
          c == '>')
        __builtin_trap();
    }
    velumar::control::page::DecodedPage decoded = velumar::control::page::DecodePage(page);
    if (decoded.charset != "utf-8" && !IsUtf8(decoded.html)) __builtin_trap();
    return 0;
  }
  std::optional<std::string> text = velumar::text::CharsetToUtf8(page, kCharsets[choice - 1]);
  if (!text || !IsUtf8(*text)) __builtin_trap();
  return 0;
}
