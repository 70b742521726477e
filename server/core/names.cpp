/*
 * Checks the names and dates an administrator enters. NameProblem returns a phrase to put after
 * the name, or nothing when the name is usable, testing the cheap conditions before converting.
 * IsDate checks the layout first and the calendar second.
 */
#include "server/core/names.h"

#include "platform/text/ansi.h"
#include "server/core/form.h"

namespace velumar::server {

std::optional<std::string> NameProblem(std::string_view utf8, size_t maxBytes,
                                       const text::AnsiCodec& codec) {
  if (utf8.empty()) return "is empty";
  if (!IsUtf8(utf8)) return "is not UTF-8";
  for (std::string_view bad : {"V*+", "\r", "\n", "::"}) {
    if (utf8.find(bad) != std::string_view::npos) {
      return bad == "\r" ? "holds a carriage return"
             : bad == "\n" ? "holds a line feed"
                           : "holds \"" + std::string(bad) + "\"";
    }
  }
  std::string ansi = codec.FromUtf8(utf8);
  // Converting there and back exposes characters the code page lacks, as the result then differs
  // from the input.
  if (utf8.find('\0') != std::string_view::npos || codec.ToUtf8(ansi) != utf8) {
    return "holds characters code page " + std::to_string(codec.codePage()) + " cannot carry";
  }
  // The limit counts code-page bytes: 31 Chinese characters take 62 bytes in GBK but 93 in UTF-8.
  if (ansi.size() > maxBytes) {
    return "is longer than " + std::to_string(maxBytes) + " bytes in code page " +
           std::to_string(codec.codePage());
  }
  return std::nullopt;
}

bool IsDate(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 2000 and 2024 give February 29 days, 1900-style century years such as 2100 give 28.
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

}  // namespace velumar::server
