// The gzip member is written and read here around zlib's raw deflate and
// inflate, so the header is exactly the system's own (operating system byte 0)
// and the reader keeps its own rules for stored data and broken members.
#include "crypto/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/builtin_settings.h"
#include "platform/bytes.h"

namespace velumar::crypto {
namespace {

constexpr uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// zlib counts in 32-bit units; larger spans are fed in pieces of this size.
constexpr size_t kMaxPiece = size_t{1} << 30;

struct DeflateEnd {
  void operator()(z_stream* s) const noexcept { deflateEnd(s); }
};
struct InflateEnd {
  void operator()(z_stream* s) const noexcept { inflateEnd(s); }
};

uInt Piece(size_t n) { return static_cast<uInt>(std::min(n, kMaxPiece)); }

uLong Crc32(uLong crc, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const uInt n = Piece(data.size());
    crc = crc32(crc, data.data(), n);
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace

std::vector<uint8_t> GzipCompress(std::span<const uint8_t> data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::unique_ptr<z_stream, DeflateEnd> owner(&stream);

  // The whole deflate stream fits in deflateBound bytes, so it is written
  // straight behind the header in one go; the result is exact-size.
  std::vector<uint8_t> out;
  size_t bound = 0;
  if (data.size() <= std::numeric_limits<uLong>::max()) {
    bound = deflateBound(&stream, static_cast<uLong>(data.size()));
  }
  if (bound < data.size()) bound = data.size() + data.size() / 1000 + 64;
  out.resize(sizeof kHeader + bound + 8);
  std::memcpy(out.data(), kHeader, sizeof kHeader);

  size_t used = sizeof kHeader;
  std::span<const uint8_t> rest = data;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() - used < 64) out.resize(out.size() * 2);
    const uInt inPiece = Piece(rest.size());
    stream.next_in = const_cast<Bytef*>(rest.data());
    stream.avail_in = inPiece;
    stream.next_out = out.data() + used;
    const uInt outRoom = Piece(out.size() - used - 8);
    stream.avail_out = outRoom;
    const int flush = inPiece == rest.size() ? Z_FINISH : Z_NO_FLUSH;
    rc = deflate(&stream, flush);
    rest = rest.subspan(inPiece - stream.avail_in);
    used += outRoom - stream.avail_out;
    if (rc == Z_BUF_ERROR && stream.avail_out != 0) return {};
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return {};
  }
  out.resize(used + 8);
  bytes::PutLe32(out, used, static_cast<uint32_t>(Crc32(crc32(0, nullptr, 0), data)));
  bytes::PutLe32(out, used + 4, static_cast<uint32_t>(data.size()));
  return out;
}

std::vector<uint8_t> GzipCompressCString(const char* text) {
  if (text == nullptr) return GzipCompress({});
  return GzipCompress({reinterpret_cast<const uint8_t*>(text), std::strlen(text)});
}

size_t GzipHeaderLength(std::span<const uint8_t> in) {
  if (in.size() < 10) return 0;
  const uint8_t method = in[2];
  const uint8_t flags = in[3];
  if (method != 8 || (flags & 0xE0) != 0) return 0;
  size_t pos = 10;
  if (flags & 0x04) {  // FEXTRA: 2-byte length, then that many bytes
    const bytes::View view(in);
    if (!view.has(pos, 2)) return 0;
    const size_t extra = view.u16(pos);
    pos += 2;
    if (in.size() - pos < extra) return 0;
    pos += extra;
  }
  for (uint8_t textFlag : {uint8_t{0x08}, uint8_t{0x10}}) {  // FNAME, FCOMMENT
    if ((flags & textFlag) == 0) continue;
    const auto zero =
        std::find(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end(), uint8_t{0});
    if (zero == in.end()) return 0;
    pos = static_cast<size_t>(zero - in.begin()) + 1;
  }
  if (flags & 0x02) {  // FHCRC
    if (in.size() - pos < 2) return 0;
    pos += 2;
  }
  // Reaching the end of the input inside the header refuses it; a member
  // needs at least one byte of deflate data.
  if (pos >= in.size()) return 0;
  return pos;
}

std::vector<uint8_t> GzipDecompress(std::span<const uint8_t> data, GzipInput input,
                                    size_t maxOutput) {
  if (maxOutput == 0) maxOutput = settings::Builtin().gzipMaxOutputBytes;
  if (input == GzipInput::kLengthPrefixed) {
    const bytes::View prefix(data);
    if (!prefix.has(0, 4)) return {};
    const size_t length = prefix.u32(0);
    data = data.subspan(4);
    data = data.first(std::min(length, data.size()));
  }
  if (data.size() < 2 || data[0] != 0x1F || data[1] != 0x8B) {
    // Not gzip: stored data, passed through unchanged.
    return std::vector<uint8_t>(data.begin(), data.end());
  }
  const size_t headerLength = GzipHeaderLength(data);
  if (headerLength == 0) return {};
  std::span<const uint8_t> rest = data.subspan(headerLength);

  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return {};
  std::unique_ptr<z_stream, InflateEnd> owner(&stream);

  // The output grows geometrically; the caller receives exactly the bytes
  // produced.
  std::vector<uint8_t> out;
  size_t used = 0;
  // First guess: the member's stored length (its last 4 bytes), believed only
  // as far as deflate can expand (about 1032:1), else four times the input.
  size_t guess = rest.size() < (size_t{1} << 28) ? rest.size() * 4 : rest.size();
  if (rest.size() >= 8) {
    const size_t stored = bytes::View(rest).u32(rest.size() - 4);
    const size_t plausible = rest.size() < (size_t{1} << 40) ? rest.size() * 1032 : rest.size();
    if (stored <= plausible) guess = stored + 1;
  }
  out.reserve(std::min(std::max<size_t>(guess, 1024), maxOutput));
  // The used part is extended a slice at a time, so the zero fill of the
  // vector touches memory just before inflate writes it; past the reserved
  // capacity the vector grows geometrically.
  constexpr size_t kSlice = 64 << 10;
  int rc = Z_OK;
  while (true) {
    if (used == out.size()) {
      if (out.size() >= maxOutput) break;
      out.resize(std::min(maxOutput, out.size() + kSlice));
    }
    const uInt inPiece = Piece(rest.size());
    const uInt outRoom = Piece(out.size() - used);
    stream.next_in = const_cast<Bytef*>(rest.data());
    stream.avail_in = inPiece;
    stream.next_out = out.data() + used;
    stream.avail_out = outRoom;
    rc = inflate(&stream, Z_NO_FLUSH);
    rest = rest.subspan(inPiece - stream.avail_in);
    used += outRoom - stream.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;  // data error, or no progress possible (input used up)
    if (rest.empty() && stream.avail_out != 0) break;
  }
  out.resize(used);
  // The stored CRC-32 is read but never rejects the data; reading ends with
  // this member either way.
  return out;
}

GzipReadResult GzipDecompressInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  GzipReadResult result;
  if (in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B) {
    result.produced = std::min(in.size(), out.size());
    if (result.produced > 0) std::memcpy(out.data(), in.data(), result.produced);
    result.overflow = in.size() > out.size();
    return result;
  }
  size_t start = GzipHeaderLength(in);
  if (start == 0) return result;

  z_stream raw{};
  if (inflateInit2(&raw, -15) != Z_OK) return result;
  std::unique_ptr<z_stream, InflateEnd> stream(&raw);
  std::span<const uint8_t> input = in.subspan(start);
  size_t inPos = 0;
  uint8_t probe = 0;
  bool probing = false;
  for (;;) {
    if (stream->avail_in == 0 && inPos < input.size()) {
      size_t n = std::min(kMaxPiece, input.size() - inPos);
      stream->next_in = const_cast<Bytef*>(input.data() + inPos);
      stream->avail_in = static_cast<uInt>(n);
      inPos += n;
    }
    if (!probing && result.produced == out.size()) probing = true;
    if (probing) {
      stream->next_out = &probe;
      stream->avail_out = 1;
    } else {
      size_t n = std::min(kMaxPiece, out.size() - result.produced);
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
    if (rc == Z_BUF_ERROR && stream->avail_in == 0 && inPos >= input.size()) return result;
    if (made == 0 && stream->avail_in == inBefore && inPos >= input.size()) return result;
    if (made == 0 && stream->avail_in == inBefore && rc == Z_BUF_ERROR) return result;
  }
}

}  // namespace velumar::crypto
