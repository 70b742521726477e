// Nibble text of the settings file: each byte as two characters, 0x30 + high
// nibble then 0x30 + low nibble (10-15 are written ":" ";" "<" "=" ">" "?").
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::crypto {

// At most this many bytes are encoded; longer input is cut.
inline constexpr size_t kNibbleMaxBytes = 260;

std::string NibbleEncode(std::span<const uint8_t> bytes);
// The bytes of `text` and, when `withTerminator`, its terminating NUL (the
// settings file stores texts with it: "100" -> "31303000").
std::string NibbleEncodeText(std::string_view text, bool withTerminator = true);

// Character pairs in order, byte = (first x 16 + second - 0x30) mod 256, for
// at most text.size() / 2 and at most `wanted` bytes.
std::vector<uint8_t> NibbleDecode(std::string_view text, size_t wanted);
// The same, read as a NUL-terminated text: the bytes before the first zero.
std::string NibbleDecodeText(std::string_view text, size_t wanted);

}  // namespace velumar::crypto
