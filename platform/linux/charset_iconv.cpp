// CharsetToUtf8 over glibc iconv. Invalid input is skipped a byte at a time
// and replaced by U+FFFD, as browsers decode pages.
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/text/charset.h"

namespace velumar::text {
namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// Pages declare the charsets of the Chinese code page by its older names;
// browsers decode them all with the largest of the family.
std::string IconvName(std::string_view charset) {
  std::string name;
  for (char c : charset) {
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (name == "GB2312" || name == "GBK" || name == "X-GBK" || name == "CP936" ||
      name == "GB_2312-80" || name == "EUC-CN") {
    return "GB18030";
  }
  if (name == "UTF8") return "UTF-8";
  return name;
}

}  // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  iconv_t raw = iconv_open("UTF-8", IconvName(charset).c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  IconvPtr cd(raw);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* op = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(raw, &in, &inLeft, &op, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or a sequence cut at the end: one byte becomes U+FFFD.
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(raw, nullptr, nullptr, nullptr, nullptr);
  }
  char* op = buffer;
  size_t outLeft = sizeof buffer;
  iconv(raw, nullptr, nullptr, &op, &outLeft);
  out.append(buffer, sizeof buffer - outLeft);
  return out;
}

}  // namespace velumar::text
