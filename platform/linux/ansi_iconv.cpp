// AnsiCodec over glibc iconv. Characters are converted one at a time outside
// ASCII runs, so an unconvertible character costs only itself and a cut never
// splits a multi-byte character.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/text/ansi.h"

namespace velumar::text {
namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts in completely; false when the input is not valid or incomplete.
  bool Convert(const char* in, size_t inLen, char* out, size_t outCap, size_t& outLen) const {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = inLen, ol = outCap;
    size_t r = iconv(cd_, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1) || il != 0) return false;
    // Flush a shift state, if the encoding has one.
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
    outLen = outCap - ol;
    return true;
  }

 private:
  iconv_t cd_;
};

std::string CharsetName(int codePage) {
  switch (codePage) {
    case 936:
      return "GBK";
    case 54936:
      return "GB18030";
    case 950:
      return "BIG5";
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    default:
      return "CP" + std::to_string(codePage);
  }
}

template <typename Out>
void AppendUtf8(Out& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename Out>
void AppendUtf16(Out& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Reads one code point from UTF-16 at i; an unpaired surrogate gives U+FFFD.
char32_t NextUtf16(std::u16string_view s, size_t& i) {
  char16_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    char32_t lo = s[i++];
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (lo - 0xDC00);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

// Reads one code point from UTF-8 at i; invalid input gives U+FFFD.
char32_t NextUtf8(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = 0;
  char32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    c = b & 0x07;
  } else {
    return 0xFFFD;
  }
  size_t start = i;
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      i = start;
      return 0xFFFD;
    }
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

// The conversions write into any string type, so secrets are built in storage
// that is wiped when freed and every other text in plain strings.
template <typename Out>
void FromUtf16Into(const Iconv& toAnsi, std::u16string_view text, size_t maxBytes, Out& out) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = NextUtf16(text, i);
    if (c == 0) break;
    char buf[8];
    size_t len = 0;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      len = 1;
    } else {
      unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                             static_cast<unsigned char>(c >> 16), 0};
      if (!toAnsi.ok() ||
          !toAnsi.Convert(reinterpret_cast<const char*>(in), 4, buf, sizeof buf, len) || len == 0) {
        buf[0] = '?';
        len = 1;
      }
      SecureZero(in, sizeof in);
    }
    if (out.size() + len > maxBytes) {
      SecureZero(buf, sizeof buf);
      break;
    }
    out.append(buf, len);
    SecureZero(buf, sizeof buf);
  }
}

template <typename Out>
void ToUtf16Into(const Iconv& fromAnsi, std::string_view ansi, Out& out) {
  out.reserve(ansi.size());
  size_t i = 0;
  while (i < ansi.size()) {
    auto b = static_cast<unsigned char>(ansi[i]);
    if (b == 0) break;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    // Try the shortest byte sequence that forms one character (1 to 4 bytes).
    bool done = false;
    for (size_t n = 1; n <= 4 && i + n <= ansi.size() && !done; ++n) {
      if (n > 1 && ansi[i + n - 1] == '\0') break;
      unsigned char buf[16];
      size_t len = 0;
      if (fromAnsi.ok() &&
          fromAnsi.Convert(ansi.data() + i, n, reinterpret_cast<char*>(buf), sizeof buf, len) &&
          len == 4) {
        char32_t c = static_cast<char32_t>(buf[0]) | (static_cast<char32_t>(buf[1]) << 8) |
                     (static_cast<char32_t>(buf[2]) << 16) | (static_cast<char32_t>(buf[3]) << 24);
        AppendUtf16(out, c);
        i += n;
        done = true;
      }
      SecureZero(buf, sizeof buf);
    }
    if (!done) {
      out += u'?';
      ++i;
    }
  }
}

template <typename Out>
void Utf8ToUtf16Into(std::string_view utf8, Out& out) {
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) AppendUtf16(out, NextUtf8(utf8, i));
}

template <typename Out>
void Utf16ToUtf8Into(std::u16string_view utf16, Out& out) {
  // Room for the longest form (three bytes a unit), so a secret is never copied by growth.
  out.reserve(utf16.size() * 3);
  size_t i = 0;
  while (i < utf16.size()) AppendUtf8(out, NextUtf16(utf16, i));
}

}  // namespace

// An iconv descriptor keeps state between calls, so each direction is used by
// one thread at a time; one codec may be shared by the threads of a process.
struct AnsiCodec::Converters {
  Iconv toAnsi;    // UTF-32LE -> code page
  Iconv fromAnsi;  // code page -> UTF-32LE
  std::mutex toAnsiLock, fromAnsiLock;
  explicit Converters(const std::string& cs)
      : toAnsi(cs.c_str(), "UTF-32LE"), fromAnsi("UTF-32LE", cs.c_str()) {}
};

AnsiCodec::AnsiCodec(int codePage)
    : codePage_(codePage), conv_(std::make_unique<Converters>(CharsetName(codePage))) {}

AnsiCodec::~AnsiCodec() = default;

bool AnsiCodec::available() const { return conv_->toAnsi.ok() && conv_->fromAnsi.ok(); }

std::string AnsiCodec::FromUtf16(std::u16string_view text, size_t maxBytes) const {
  std::string out;
  {
    std::lock_guard lock(conv_->toAnsiLock);
    FromUtf16Into(conv_->toAnsi, text, maxBytes, out);
  }
  return out;
}

std::u16string AnsiCodec::ToUtf16(std::string_view ansi) const {
  std::u16string out;
  {
    std::lock_guard lock(conv_->fromAnsiLock);
    ToUtf16Into(conv_->fromAnsi, ansi, out);
  }
  return out;
}

std::string AnsiCodec::FromUtf8(std::string_view utf8, size_t maxBytes) const {
  return FromUtf16(Utf8ToUtf16(utf8), maxBytes);
}

std::string AnsiCodec::ToUtf8(std::string_view ansi) const {
  // Text that is ASCII up to its end or its NUL reads as itself (ToUtf16Into
  // takes bytes below 0x80 as ASCII in every code page and stops at a NUL).
  size_t ascii = 0;
  while (ascii < ansi.size() && ansi[ascii] != '\0' &&
         static_cast<unsigned char>(ansi[ascii]) < 0x80) {
    ++ascii;
  }
  if (ascii == ansi.size() || ansi[ascii] == '\0') return std::string(ansi.substr(0, ascii));
  return Utf16ToUtf8(ToUtf16(ansi));
}

SecretString AnsiCodec::FromUtf16Secret(std::u16string_view text, size_t maxBytes) const {
  SecretString out;
  // Room for the longest form, so the secret is never copied by growth.
  out.storage().reserve(std::min(maxBytes, text.size() * 4));
  {
    std::lock_guard lock(conv_->toAnsiLock);
    FromUtf16Into(conv_->toAnsi, text, maxBytes, out.storage());
  }
  return out;
}

SecretU16String AnsiCodec::ToUtf16Secret(std::string_view ansi) const {
  SecretU16String out;
  {
    std::lock_guard lock(conv_->fromAnsiLock);
    ToUtf16Into(conv_->fromAnsi, ansi, out.storage());
  }
  return out;
}

SecretString AnsiCodec::FromUtf8Secret(std::string_view utf8, size_t maxBytes) const {
  SecretU16String wide;
  Utf8ToUtf16Into(utf8, wide.storage());
  return FromUtf16Secret(wide.str(), maxBytes);
}

SecretString AnsiCodec::ToUtf8Secret(std::string_view ansi) const {
  SecretU16String wide = ToUtf16Secret(ansi);
  SecretString out;
  Utf16ToUtf8Into(wide.str(), out.storage());
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  Utf8ToUtf16Into(utf8, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  size_t i = 0;
  while (i < utf16.size()) AppendUtf8(out, NextUtf16(utf16, i));
  return out;
}

}  // namespace velumar::text
