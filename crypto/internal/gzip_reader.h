// The gzip reader with its inflate engine chosen: members are decoded whole
// with libdeflate when it takes them and with zlib's inflate loop otherwise.
// The zlib-only form and the account of how a member was read let tests and
// fuzzing hold the fast path to zlib's bytes, with the one known difference
// described in crypto/gzip.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/gzip.h"

namespace velumar::crypto::gzip_internal {

enum class Inflater {
  kFastest,   // libdeflate first, zlib for what it refuses
  kZlibOnly,  // zlib's inflate loop alone
};

// Why zlib's inflate loop stopped reading a member.
enum class ZlibStop {
  kNotRun,       // the member was not read with zlib
  kEndOfMember,  // the deflate data ended with its final block
  kEndOfInput,   // the input ran out inside the deflate data
  kDataError,    // the deflate data turned out corrupt
  kOutputFull,   // the output cap or the caller's buffer was reached first
  kNoMemory,     // zlib could not set up or continue
};

struct MemberReading {
  // libdeflate's result was taken: the member's CRC-32 and length, stored at
  // `trailerAt` in the member's bytes (after any length prefix), match it.
  bool wholeStream = false;
  size_t trailerAt = 0;
  ZlibStop zlibStop = ZlibStop::kNotRun;
};

std::vector<uint8_t> Decompress(std::span<const uint8_t> data, GzipInput input, size_t maxOutput,
                                Inflater inflater, MemberReading* reading = nullptr);
GzipReadResult DecompressInto(std::span<const uint8_t> data, std::span<uint8_t> out,
                              Inflater inflater, MemberReading* reading = nullptr);

}  // namespace velumar::crypto::gzip_internal
