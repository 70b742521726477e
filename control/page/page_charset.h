// The page's bytes decoded as the browser decodes them: a byte-order mark
// first, then the charset a <meta charset> or http-equiv content type
// declares near the start, else UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace velumar::control::page {

struct DecodedPage {
  std::string html;     // UTF-8
  std::string charset;  // as document.charset reports it ("utf-8", "gb2312", ...)
};

DecodedPage DecodePage(std::string_view bytes);
// The charset a page declares in its first bytes; empty when none.
std::string DeclaredCharset(std::string_view bytes);

}  // namespace velumar::control::page
