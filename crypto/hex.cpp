#include "crypto/hex.h"

namespace velumar::crypto {

std::string HexGroups(std::span<const uint8_t> bytes, HexOrder order) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const size_t n = bytes.size();
  std::string text;
  if (n == 0) return text;
  text.reserve(n * 2 + n / 2);
  for (size_t printed = 0; printed < n; ++printed) {
    const uint8_t b = order == HexOrder::kForward ? bytes[printed] : bytes[n - 1 - printed];
    // Forward: a space after every second byte. Reversed: the pairs are
    // counted from the end, so a space goes where the bytes still to print
    // form whole pairs.
    if (printed > 0) {
      const bool boundary = order == HexOrder::kForward ? printed % 2 == 0 : (n - printed) % 2 == 0;
      if (boundary) text.push_back(' ');
    }
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

namespace {

std::string HexDigits(std::span<const uint8_t> bytes, const char (&kDigits)[17]) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::string HexLower(std::span<const uint8_t> bytes) {
  return HexDigits(bytes, "0123456789abcdef");
}
std::string HexUpper(std::span<const uint8_t> bytes) {
  return HexDigits(bytes, "0123456789ABCDEF");
}

}  // namespace velumar::crypto
