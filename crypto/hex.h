// Hexadecimal text: in groups (each byte as two upper-case digits, bytes in
// pairs separated by one space, no space at the end), or plain lower case.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace velumar::crypto {

enum class HexOrder {
  // Bytes as stored: 01 02 03 04 05 -> "0102 0304 05".
  kForward,
  // Last byte first with the pairs counted from the end, so an odd count
  // leaves the first printed byte alone: 01 02 03 -> "03 0201" (certificate
  // serial numbers).
  kReversed,
};

std::string HexGroups(std::span<const uint8_t> bytes, HexOrder order);

// Two lower-case digits per byte, no separators (file names, digests in reports).
std::string HexLower(std::span<const uint8_t> bytes);
// Two upper-case digits per byte, no separators (name values, token ids).
std::string HexUpper(std::span<const uint8_t> bytes);

}  // namespace velumar::crypto
