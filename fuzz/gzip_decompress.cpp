// GzipDecompress of arbitrary bytes, plain and length-prefixed, with a small
// output cap; a member that decodes is compressed again and must round-trip.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  using velumar::crypto::GzipInput;
  const std::span<const uint8_t> input(data, size);
  constexpr size_t kCap = 1 << 20;
  const auto out = velumar::crypto::GzipDecompress(input, GzipInput::kPlain, kCap);
  // Stored data comes back whole; decoded data never exceeds the cap.
  if (out.size() > kCap && out.size() > size) std::abort();
  velumar::crypto::GzipDecompress(input, GzipInput::kLengthPrefixed, kCap);
  if (!out.empty() && out.size() < kCap) {
    const auto again = velumar::crypto::GzipDecompress(velumar::crypto::GzipCompress(out));
    if (again != out) std::abort();
  }
  return 0;
}
