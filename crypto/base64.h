// Base64 text (RFC 4648 alphabet, "=" padding, no line breaks) as every
// binary value inside the system's texts is written.
//
// Decoding never fails:
// - the bytes 7 to 13 and 32 (BEL, BS, TAB, LF, VT, FF, CR, space) are skipped;
// - an alphabet character or "=" with its most significant bit set counts as
//   the character itself;
// - any other byte, and "=" before the last group, counts as the value 0;
// - every group of 4 characters but the last gives 3 bytes; the last group
//   gives 1 byte when its third character is "=", else 2 when its fourth is,
//   else 3; a short last group of 3 characters gives 2 bytes (1 when the
//   third is "="), of 2 characters 1 byte, of 1 character nothing.
// Callers that need a certain size check the decoded length themselves.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::crypto {

std::string Base64Encode(std::span<const uint8_t> bytes);
// The bytes of a text (ANSI code page), e.g. a password or a record.
std::string Base64EncodeText(std::string_view text);

std::vector<uint8_t> Base64Decode(std::string_view text);
// A NUL-terminated text; a null pointer decodes to nothing.
std::vector<uint8_t> Base64DecodeCString(const char* text);

// Exact sizes, for callers that size their own buffers.
size_t Base64EncodedSize(size_t byteCount);
size_t Base64DecodedSize(std::string_view text);

}  // namespace velumar::crypto
