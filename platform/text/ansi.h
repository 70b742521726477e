// Text at the scripting boundary: UTF-16 (BSTR) to the ANSI code page and back.
// Inside the system every text is bytes in the ANSI code page (GBK, code page
// 936, unless the process state chooses another).
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace velumar::text {

inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// One codec may be shared by the threads of a process.
class AnsiCodec {
 public:
  explicit AnsiCodec(int codePage = 936);
  ~AnsiCodec();
  AnsiCodec(const AnsiCodec&) = delete;
  AnsiCodec& operator=(const AnsiCodec&) = delete;

  int codePage() const { return codePage_; }
  // False when the platform has no converter for the code page (every
  // conversion then treats text as ASCII and turns other characters into "?").
  bool available() const;

  // UTF-16 to ANSI: stops at an embedded NUL, turns a character the code page
  // cannot hold (and an unpaired surrogate) into "?", and keeps at most
  // maxBytes bytes, cut after the last whole character that fits.
  std::string FromUtf16(std::u16string_view text, size_t maxBytes = kNoLimit) const;
  // ANSI to UTF-16: stops at an embedded NUL; a byte sequence that is not a
  // character of the code page becomes "?".
  std::u16string ToUtf16(std::string_view ansi) const;

  // The same through UTF-8, for file names and the host's console and files.
  std::string FromUtf8(std::string_view utf8, size_t maxBytes = kNoLimit) const;
  std::string ToUtf8(std::string_view ansi) const;

  // The same conversions for passwords and PINs: the result and every step
  // on the way live in storage that is wiped when freed.
  SecretString FromUtf16Secret(std::u16string_view text, size_t maxBytes = kNoLimit) const;
  SecretU16String ToUtf16Secret(std::string_view ansi) const;
  SecretString FromUtf8Secret(std::string_view utf8, size_t maxBytes = kNoLimit) const;
  SecretString ToUtf8Secret(std::string_view ansi) const;

 private:
  struct Converters;
  int codePage_;
  std::unique_ptr<Converters> conv_;
};

// UTF-8 <-> UTF-16 without any code page (invalid input becomes U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Whether the code page has double-byte characters (lead bytes 0x81-0xFE
// take the next byte): 936, 950, 949 and 932.
bool IsDoubleByteCodePage(int codePage);

// Cuts ANSI bytes to at most maxBytes without splitting a double-byte
// character of the code page (lead bytes 0x81-0xFE take the next byte).
std::string CutAnsi(std::string_view ansi, size_t maxBytes, int codePage = 936);

}  // namespace velumar::text
