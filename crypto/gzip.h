// One gzip member (RFC 1952) made and read in memory, as seal data, store
// records and the PIN cache are compressed before they are enciphered.
//
// Written member: 1F 8B 08 00, modification time 0, extra flags 0, operating
// system byte 0, the raw deflate data (default level), the CRC-32 of the input
// and its length modulo 2^32, both little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velumar::crypto {

// The member for `data`; empty only when the compressor cannot be set up or
// cannot finish (never a member without its trailer).
std::vector<uint8_t> GzipCompress(std::span<const uint8_t> data);
// A NUL-terminated text up to its first zero byte; a null pointer is an empty input.
std::vector<uint8_t> GzipCompressCString(const char* text);

enum class GzipInput {
  // `data` is the whole input.
  kPlain,
  // The first 4 bytes of `data` hold the input's length (little-endian) and
  // the input follows them; a length beyond the data is clamped to it, and
  // data shorter than 4 bytes is no input.
  kLengthPrefixed,
};

// Length of the member header at the start of `data` (FEXTRA, FNAME, FCOMMENT
// and FHCRC included), or 0 when the header is refused: a method other than
// 8, any of the flag bits 0xE0, or a header that reaches the end of the data.
size_t GzipHeaderLength(std::span<const uint8_t> data);

// Never reports an error; returns whatever could be decoded:
// - input not beginning with 1F 8B is stored data and comes back unchanged;
// - a method other than 8, any of the flag bits 0xE0 or a header cut short
//   gives nothing; FEXTRA, FNAME, FCOMMENT and FHCRC are skipped;
// - the bytes inflated before the end of the member, the end of the input or
//   an inflate error; a wrong CRC-32 does not reject them; bytes after the
//   member are ignored;
// - at most `maxOutput` bytes (0 means the built-in cap, 256 MiB by default).
//
// A member that fits the output room is first decoded whole with
// libdeflate and that result is kept when the member's stored CRC-32 and
// length match it; otherwise zlib's inflate loop reads it. Both give the same
// bytes for every well-formed member, with one known exception: libdeflate
// 1.14 also decodes some codes the deflate format reserves, where zlib stops
// with a data error. They are the length symbols 286 and 287 (read as length
// 258) and the distance symbols 30 and 31 (read as 24577 and up) of
// fixed-code blocks, dynamic blocks declaring more than 286 length or 30
// distance codes, and the unused codeword 1 of a length or distance code
// that has a single codeword. No deflate writer emits these; a member that
// uses one and carries the CRC-32 and length of libdeflate's reading gives
// that reading, where zlib alone would give the bytes before the fault.
std::vector<uint8_t> GzipDecompress(std::span<const uint8_t> data,
                                    GzipInput input = GzipInput::kPlain, size_t maxOutput = 0);

struct GzipReadResult {
  size_t produced = 0;    // bytes written to the caller's buffer
  bool overflow = false;  // the member holds more than the buffer could take
};

// The same reading rules for plain input, straight into the caller's buffer
// (a seal picture's rows or a record list): stored data is copied as far as
// it fits, and at most out.size() bytes are written; the bytes of `out` past
// `produced` may have been written too and hold nothing defined.
GzipReadResult GzipDecompressInto(std::span<const uint8_t> data, std::span<uint8_t> out);

}  // namespace velumar::crypto
