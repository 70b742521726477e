// The gzip reader with its inflate engine chosen: members are decoded whole
// with libdeflate when it takes them and with zlib's inflate loop otherwise;
// both give the same bytes. The zlib-only form lets tests and fuzzing hold
// the fast path to that.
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

std::vector<uint8_t> Decompress(std::span<const uint8_t> data, GzipInput input, size_t maxOutput,
                                Inflater inflater);
GzipReadResult DecompressInto(std::span<const uint8_t> data, std::span<uint8_t> out,
                              Inflater inflater);

}  // namespace velumar::crypto::gzip_internal
