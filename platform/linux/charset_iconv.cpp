// CharsetToUtf8 over glibc iconv. Invalid input is skipped a byte at a time
// and replaced by U+FFFD, as browsers decode pages. glibc's UTF-8 reader
// takes the old five- and six-byte forms, so what comes out is checked once
// more and every byte that does not begin a valid sequence becomes U+FFFD.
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

// The length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t ValidSequenceAt(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  auto second = static_cast<unsigned char>(s[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string ReplaceInvalidUtf8(std::string text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = ValidSequenceAt(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  while (i < text.size()) {
    size_t n = ValidSequenceAt(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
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
  return ReplaceInvalidUtf8(std::move(out));
}

}  // namespace velumar::text
