/*
 * Unpacks a gzip member into a buffer the caller owns, without allocating room for the result.
 * Input lacking the gzip signature is copied instead. Otherwise the header is skipped and zlib
 * inflates the rest in steps; once the buffer is full, a one-byte probe tells an exact fit from an
 * overflow.
 */
#include "sources/sealdata/internal/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/gzip.h"

namespace velumar::sources::sealdata_internal {
namespace {

constexpr size_t kStep = size_t{1} << 30;  // zlib counts in 32-bit units

struct InflateEnd {
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};
using InflatePtr = std::unique_ptr<z_stream, InflateEnd>;

}  // namespace

InflateResult InflateMemberInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  InflateResult result;
  if (in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B) {
    result.produced = std::min(in.size(), out.size());
    if (result.produced > 0) std::memcpy(out.data(), in.data(), result.produced);
    result.overflow = in.size() > out.size();
    return result;
  }
  size_t start = crypto::GzipHeaderLength(in);
  if (start == 0) return result;

  auto* raw = new z_stream{};
  // Negative window bits select raw deflate, since the gzip header is already skipped; the
  // trailer's checksum is therefore not verified.
  if (inflateInit2(raw, -15) != Z_OK) {
    delete raw;
    return result;
  }
  InflatePtr stream(raw);
  std::span<const uint8_t> input = in.subspan(start);
  size_t inPos = 0;
  uint8_t probe = 0;
  bool probing = false;
  for (;;) {
    if (stream->avail_in == 0 && inPos < input.size()) {
      size_t n = std::min(kStep, input.size() - inPos);
      stream->next_in = const_cast<Bytef*>(input.data() + inPos);
      stream->avail_in = static_cast<uInt>(n);
      inPos += n;
    }
    // With 4 bytes of room and a 5-byte member, the fifth byte lands in `probe` and sets overflow
    // while produced stays 4.
    if (!probing && result.produced == out.size()) probing = true;
    if (probing) {
      stream->next_out = &probe;
      stream->avail_out = 1;
    } else {
      size_t n = std::min(kStep, out.size() - result.produced);
      stream->next_out = out.data() + result.produced;
      stream->avail_out = static_cast<uInt>(n);
    }
    uInt before = stream->avail_out;
    uInt inBefore = stream->avail_in;
    int rc = inflate(stream.get(), Z_NO_FLUSH);
    size_t made = before - stream->avail_out;
    if (probing) {
      if (made > 0) {
        result.overflow = true;
        return result;
      }
    } else {
      result.produced += made;
    }
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) return result;
    // Z_BUF_ERROR only means no progress was possible. These checks end the loop on cut input,
    // keeping what was produced so far.
    if (rc == Z_BUF_ERROR && stream->avail_in == 0 && inPos >= input.size()) return result;
    if (made == 0 && stream->avail_in == inBefore && inPos >= input.size()) return result;
    if (made == 0 && stream->avail_in == inBefore && rc == Z_BUF_ERROR) return result;
  }
}

}  // namespace velumar::sources::sealdata_internal
