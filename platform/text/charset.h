// Page text in the charset a page declares, to UTF-8.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velumar::text {

// Converts `bytes` from `charset` (an IANA name such as "gb2312", "GBK",
// "GB18030", "utf-8", "big5", "iso-8859-1") to UTF-8. A byte sequence that is
// no character of the charset becomes U+FFFD; nothing when the charset is
// unknown to the platform.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace velumar::text
