// The gzip member is written and read here around zlib's raw deflate and
// inflate, so the header is exactly the system's own (operating system byte 0)
// and the reader keeps its own rules for stored data and broken members.
// Whole members in memory are inflated with libdeflate, which decodes the
// same streams about twice as fast; it stops at the first fault without
// saying how far it got, so a member it refuses goes through zlib's loop.
#include "crypto/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "crypto/internal/gzip_reader.h"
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

namespace gzip_internal {
namespace {

// zlib's raw inflate over the deflate data of one member, writing into
// buffers handed in one after another; it stops for good at the end of the
// member, at the end of the input or at corrupt data.
class ZlibMember {
 public:
  explicit ZlibMember(std::span<const uint8_t> body) : rest_(body) {
    finished_ = inflateInit2(&stream_, -15) != Z_OK;
    if (finished_) {
      stop_ = ZlibStop::kNoMemory;
    } else {
      owner_.reset(&stream_);
    }
  }
  ZlibMember(const ZlibMember&) = delete;
  ZlibMember& operator=(const ZlibMember&) = delete;

  bool finished() const { return finished_; }
  // Why reading ended; kOutputFull while it has not.
  ZlibStop stop() const { return stop_; }

  // Fills `out` as far as the member goes; returns the bytes written.
  size_t Read(std::span<uint8_t> out) {
    size_t written = 0;
    while (!finished_ && written < out.size()) {
      const uInt inPiece = Piece(rest_.size());
      const uInt outRoom = Piece(out.size() - written);
      stream_.next_in = const_cast<Bytef*>(rest_.data());
      stream_.avail_in = inPiece;
      stream_.next_out = out.data() + written;
      stream_.avail_out = outRoom;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      rest_ = rest_.subspan(inPiece - stream_.avail_in);
      written += outRoom - stream_.avail_out;
      // Anything but Z_OK is the end of the member, corrupt data or no
      // progress possible; room left over with the input used up is the end
      // of the input.
      if (rc != Z_OK || (rest_.empty() && stream_.avail_out != 0)) {
        finished_ = true;
        stop_ = rc == Z_STREAM_END   ? ZlibStop::kEndOfMember
                : rc == Z_DATA_ERROR ? ZlibStop::kDataError
                : rc == Z_MEM_ERROR  ? ZlibStop::kNoMemory
                                     : ZlibStop::kEndOfInput;
      }
    }
    return written;
  }

 private:
  z_stream stream_{};
  std::unique_ptr<z_stream, InflateEnd> owner_;
  std::span<const uint8_t> rest_;
  bool finished_ = false;
  ZlibStop stop_ = ZlibStop::kOutputFull;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// Decodes a member's whole deflate stream into `out` with libdeflate. False
// when it refuses the stream (corrupt, cut short, or more than `out` holds)
// or when the member's trailer does not confirm the result; the member is
// then read again with zlib, whose loop gives the bytes before a fault.
// libdeflate 1.14 decodes some codes the format reserves where zlib stops
// with a data error (see crypto/gzip.h), so its result stands only when the
// stored CRC-32 and length match it, as for every member the writer makes.
// `trailerAt` is where that trailer begins in `body`.
bool WholeStream(std::span<const uint8_t> body, std::span<uint8_t> out, size_t& produced,
                 size_t& trailerAt) {
  // One decompressor per thread, made on first use.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  uint8_t none = 0;
  size_t used = 0;
  size_t made = 0;
  const libdeflate_result rc =
      libdeflate_deflate_decompress_ex(decompressor.get(), body.data(), body.size(),
                                       out.empty() ? &none : out.data(), out.size(), &used, &made);
  if (rc != LIBDEFLATE_SUCCESS || body.size() - used < 8) return false;
  const bytes::View trailer(body.subspan(used, 8));
  if (trailer.u32(4) != static_cast<uint32_t>(made)) return false;
  if (trailer.u32(0) != libdeflate_crc32(0, out.data(), made)) return false;
  produced = made;
  trailerAt = used;
  return true;
}

// What the member's last 4 bytes claim as its length, believed only as far as
// deflate can expand (about 1032:1); nothing when the claim cannot be true.
std::optional<size_t> StoredLength(std::span<const uint8_t> body) {
  if (body.size() < 8) return std::nullopt;
  const size_t stored = bytes::View(body).u32(body.size() - 4);
  const size_t plausible = body.size() < (size_t{1} << 40) ? body.size() * 1032 : body.size();
  if (stored > plausible) return std::nullopt;
  return stored;
}

}  // namespace

std::vector<uint8_t> Decompress(std::span<const uint8_t> data, GzipInput input, size_t maxOutput,
                                Inflater inflater, MemberReading* reading) {
  MemberReading unused;
  if (reading == nullptr) reading = &unused;
  *reading = {};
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
  const std::span<const uint8_t> body = data.subspan(headerLength);
  const std::optional<size_t> stored = StoredLength(body);

  std::vector<uint8_t> out;
  // A member whose stored length fits under the cap is decoded whole into a
  // result of that size; a length that is wrong, a cap that cuts the data or
  // a broken member leave it to zlib.
  if (inflater == Inflater::kFastest && stored && *stored <= maxOutput) {
    out.resize(*stored);
    size_t produced = 0;
    size_t trailerAt = 0;
    if (WholeStream(body, out, produced, trailerAt)) {
      out.resize(produced);
      reading->wholeStream = true;
      reading->trailerAt = static_cast<size_t>(body.data() - data.data()) + trailerAt;
      return out;
    }
    out.clear();
  }

  ZlibMember member(body);
  // The first size guess is the stored length, else four times the input.
  size_t guess = body.size() < (size_t{1} << 28) ? body.size() * 4 : body.size();
  if (stored) guess = *stored + 1;
  out.reserve(std::min(std::max<size_t>(guess, 1024), maxOutput));
  // The used part is extended a slice at a time, so the zero fill of the
  // vector touches memory just before inflate writes it; past the reserved
  // capacity the vector grows geometrically.
  constexpr size_t kSlice = 64 << 10;
  size_t used = 0;
  while (!member.finished()) {
    if (used == out.size()) {
      if (out.size() >= maxOutput) break;
      out.resize(std::min(maxOutput, out.size() + kSlice));
    }
    used += member.Read(std::span(out).subspan(used));
  }
  out.resize(used);
  reading->zlibStop = member.stop();
  // The stored CRC-32 never rejects the data; reading ends with this member
  // either way.
  return out;
}

GzipReadResult DecompressInto(std::span<const uint8_t> data, std::span<uint8_t> out,
                              Inflater inflater, MemberReading* reading) {
  MemberReading unused;
  if (reading == nullptr) reading = &unused;
  *reading = {};
  GzipReadResult result;
  if (data.size() < 2 || data[0] != 0x1F || data[1] != 0x8B) {
    result.produced = std::min(data.size(), out.size());
    if (result.produced > 0) std::memcpy(out.data(), data.data(), result.produced);
    result.overflow = data.size() > out.size();
    return result;
  }
  const size_t headerLength = GzipHeaderLength(data);
  if (headerLength == 0) return result;
  const std::span<const uint8_t> body = data.subspan(headerLength);

  size_t trailerAt = 0;
  if (inflater == Inflater::kFastest && WholeStream(body, out, result.produced, trailerAt)) {
    reading->wholeStream = true;
    reading->trailerAt = headerLength + trailerAt;
    return result;
  }

  ZlibMember member(body);
  result.produced = member.Read(out);
  // A full buffer overflows when the member yields one more byte.
  uint8_t probe = 0;
  if (!member.finished()) result.overflow = member.Read({&probe, 1}) == 1;
  reading->zlibStop = member.stop();
  return result;
}

}  // namespace gzip_internal

std::vector<uint8_t> GzipDecompress(std::span<const uint8_t> data, GzipInput input,
                                    size_t maxOutput) {
  return gzip_internal::Decompress(data, input, maxOutput, gzip_internal::Inflater::kFastest);
}

GzipReadResult GzipDecompressInto(std::span<const uint8_t> data, std::span<uint8_t> out) {
  return gzip_internal::DecompressInto(data, out, gzip_internal::Inflater::kFastest);
}

}  // namespace velumar::crypto
