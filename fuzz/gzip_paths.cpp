// The gzip reader's two inflate engines on arbitrary bytes: libdeflate with
// zlib for what it refuses, against zlib's loop alone. Any difference in the
// bytes, their count or the overflow answer is a crash, except the one the
// reader documents: zlib stopped on corrupt deflate data (a code the format
// reserves) while libdeflate decoded on, and the member's own CRC-32 and
// length confirm libdeflate's reading; zlib's bytes are then where both
// agreed, a prefix of it.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crypto/internal/gzip_reader.h"

namespace {

namespace gz = velumar::crypto::gzip_internal;

uint32_t Le32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The documented difference, or a crash.
void CheckDivergence(std::span<const uint8_t> member, std::span<const uint8_t> fast,
                     const gz::MemberReading& fastReading, std::span<const uint8_t> slow,
                     const gz::MemberReading& slowReading) {
  if (!fastReading.wholeStream || slowReading.zlibStop != gz::ZlibStop::kDataError) std::abort();
  if (slow.size() >= fast.size() || !std::equal(slow.begin(), slow.end(), fast.begin()))
    std::abort();
  if (fastReading.trailerAt > member.size() || member.size() - fastReading.trailerAt < 8)
    std::abort();
  const auto trailer = member.subspan(fastReading.trailerAt, 8);
  const uLong crc = crc32(crc32(0, nullptr, 0), fast.data(), static_cast<uInt>(fast.size()));
  if (Le32(trailer) != static_cast<uint32_t>(crc)) std::abort();
  if (Le32(trailer.subspan(4)) != static_cast<uint32_t>(fast.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  using gz::Inflater;
  using velumar::crypto::GzipInput;
  // The first byte chooses: bit 0 puts a plain member header before the rest
  // (so the rest is deflate data), bits 1-7 the output room (127 means a
  // large one).
  const uint8_t mode = data[0];
  static constexpr uint8_t kHeader[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  const size_t headerLength = (mode & 1) ? sizeof kHeader : 0;
  std::vector<uint8_t> input(headerLength + size - 1);
  std::copy(kHeader, kHeader + headerLength, input.begin());
  std::copy(data + 1, data + size, input.begin() + static_cast<std::ptrdiff_t>(headerLength));
  const size_t room = (mode >> 1) == 127 ? size_t{1} << 20 : static_cast<size_t>(mode >> 1) * 97;

  gz::MemberReading fastReading, slowReading;
  const auto fast =
      gz::Decompress(input, GzipInput::kPlain, room + 1, Inflater::kFastest, &fastReading);
  const auto slow =
      gz::Decompress(input, GzipInput::kPlain, room + 1, Inflater::kZlibOnly, &slowReading);
  if (fast != slow) CheckDivergence(input, fast, fastReading, slow, slowReading);

  std::vector<uint8_t> fastOut(room), slowOut(room);
  const auto a = gz::DecompressInto(input, fastOut, Inflater::kFastest, &fastReading);
  const auto b = gz::DecompressInto(input, slowOut, Inflater::kZlibOnly, &slowReading);
  const auto fastBytes = std::span(fastOut).first(a.produced);
  const auto slowBytes = std::span(slowOut).first(b.produced);
  if (a.overflow != b.overflow) std::abort();
  if (!std::equal(fastBytes.begin(), fastBytes.end(), slowBytes.begin(), slowBytes.end()))
    CheckDivergence(input, fastBytes, fastReading, slowBytes, slowReading);
  return 0;
}
