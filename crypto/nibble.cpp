/*
 * Writes each byte as two printable characters and reads such pairs back, with text forms that
 * append a zero byte or stop at the first one.
 */
#include "crypto/nibble.h"

#include <algorithm>

namespace velumar::crypto {

std::string NibbleEncode(std::span<const uint8_t> bytes) {
  const size_t n = std::min(bytes.size(), kNibbleMaxBytes);
  std::string text;
  text.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    text.push_back(static_cast<char>(0x30 + (bytes[i] >> 4)));
    text.push_back(static_cast<char>(0x30 + (bytes[i] & 0x0F)));
  }
  return text;
}

std::string NibbleEncodeText(std::string_view text, bool withTerminator) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (withTerminator) bytes.push_back(0);
  return NibbleEncode(bytes);
}

std::vector<uint8_t> NibbleDecode(std::string_view text, size_t wanted) {
  const size_t n = std::min(text.size() / 2, wanted);
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    const auto first = static_cast<uint8_t>(text[2 * i]);
    const auto second = static_cast<uint8_t>(text[2 * i + 1]);
    // The first character's 0x30 becomes 0x300 and falls outside the low byte, so only the second
    // one is subtracted: "31" gives 0x330 + 0x31 - 0x30 = 0x331, kept as 0x31.
    bytes[i] = static_cast<uint8_t>((first * 16u + second - 0x30u) & 0xFFu);
  }
  return bytes;
}

std::string NibbleDecodeText(std::string_view text, size_t wanted) {
  std::vector<uint8_t> bytes = NibbleDecode(text, wanted);
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

}  // namespace velumar::crypto
