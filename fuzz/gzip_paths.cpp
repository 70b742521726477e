// The gzip reader's two inflate engines on arbitrary bytes: libdeflate with
// zlib for what it refuses, against zlib's loop alone. Any difference in the
// bytes, their count or the overflow answer is a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crypto/internal/gzip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  using velumar::crypto::GzipInput;
  using velumar::crypto::gzip_internal::Inflater;
  namespace gz = velumar::crypto::gzip_internal;
  // The first byte chooses: bit 0 puts a plain member header before the rest
  // (so the rest is deflate data), bits 1-7 the output room (127 means a
  // large one).
  const uint8_t mode = data[0];
  std::vector<uint8_t> input;
  if (mode & 1) input = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  input.insert(input.end(), data + 1, data + size);
  const size_t room = (mode >> 1) == 127 ? size_t{1} << 20 : static_cast<size_t>(mode >> 1) * 97;

  const auto fast = gz::Decompress(input, GzipInput::kPlain, room + 1, Inflater::kFastest);
  const auto slow = gz::Decompress(input, GzipInput::kPlain, room + 1, Inflater::kZlibOnly);
  if (fast != slow) std::abort();

  std::vector<uint8_t> fastOut(room), slowOut(room);
  const auto a = gz::DecompressInto(input, fastOut, Inflater::kFastest);
  const auto b = gz::DecompressInto(input, slowOut, Inflater::kZlibOnly);
  if (a.produced != b.produced || a.overflow != b.overflow) std::abort();
  if (!std::equal(fastOut.begin(), fastOut.begin() + static_cast<std::ptrdiff_t>(a.produced),
                  slowOut.begin()))
    std::abort();
  return 0;
}
