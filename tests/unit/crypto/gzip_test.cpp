/*
 * Checks gzip writing and reading against exact bytes, against zlib and against members built by
 * hand. Small outputs are compared byte for byte, while larger ones are read back by both zlib and
 * GzipDecompress. A table then feeds the reader stored data, optional header fields, refused
 * headers and damaged members. The last tests cover the length prefix and the output cap.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/gzip.h"

namespace velumar::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// zlib's own gzip reader (window bits 31 checks header, CRC and length).
Bytes ZlibGunzip(const Bytes& member) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
  // The room is fixed at 1 MiB. A member that expands to more would not reach Z_STREAM_END in the
  // single call below, so larger round trips need a larger buffer.
  Bytes out(1 << 20);
  s.next_in = const_cast<Bytef*>(member.data());
  s.avail_in = static_cast<uInt>(member.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Negative window bits make zlib write bare deflate data without its own header or trailer,
// because Member supplies the gzip ones. The deflateBound size lets one Z_FINISH call complete the
// stream.
Bytes RawDeflate(const Bytes& data) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())));
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A member built by hand: header with `flags` and `fields`, deflate data, trailer.
Bytes Member(const Bytes& data, uint8_t method, uint8_t flags, const Bytes& fields,
             uint32_t crcDelta = 0) {
  // The modification time is 1, 2, 3, 4 rather than zero, so the reader is also tried on a header
  // that differs from the one GzipCompress writes.
  Bytes m = {0x1F, 0x8B, method, flags, 1, 2, 3, 4, 0, 3};
  Append(m, fields);
  Append(m, RawDeflate(data));
  // XOR with crcDelta leaves the CRC correct for 0 and makes it wrong for any other value, while
  // the length stays right.
  Append(m, Le32(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))) ^
                 crcDelta));
  Append(m, Le32(static_cast<uint32_t>(data.size())));
  return m;
}

TEST(GzipCompress, AbcIsTheExactMember) {
  // Ten header bytes, five of deflate data, then the CRC-32 and the length 3, both little-endian.
  const Bytes expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x4C,
                          0x4A, 0x06, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(GzipCompress(Text("abc")), expected);
  EXPECT_EQ(GzipCompressCString("abc"), expected);
  EXPECT_EQ(GzipCompressCString("abc\0def"), expected);  // up to the first zero byte
}

TEST(GzipCompress, EmptyInputIsHeaderEmptyStreamAndTrailer) {
  // 0x03 0x00 is a final fixed-code block with nothing in it. The CRC-32 and length of no data are
  // both zero, which accounts for the last eight bytes.
  const Bytes expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(GzipCompress({}), expected);
  EXPECT_EQ(GzipCompressCString(nullptr), expected);
  EXPECT_TRUE(GzipDecompress(expected).empty());
}

TEST(GzipCompress, ReadableByZlibAndRoundTrips) {
  std::mt19937 rng(4);
  for (size_t n : {size_t{1}, size_t{1000}, size_t{16384}, size_t{200000}}) {
    Bytes data(n);
    // Half compressible, half noise.
    for (size_t i = 0; i < n; ++i) data[i] = i % 2 ? static_cast<uint8_t>(rng()) : uint8_t{'x'};
    const Bytes member = GzipCompress(data);
    EXPECT_EQ(ZlibGunzip(member), data);
    EXPECT_EQ(GzipDecompress(member), data);
    // The length-prefixed form of the same member.
    Bytes prefixed = Le32(static_cast<uint32_t>(member.size()));
    Append(prefixed, member);
    EXPECT_EQ(GzipDecompress(prefixed, GzipInput::kLengthPrefixed), data);
  }
}

// One row of the reader table. The name becomes part of the test name, so it must be unique and
// use only characters that GoogleTest accepts. An empty expected value stands for a refused or
// undecodable member as well as for empty input.
struct DecompressCase {
  const char* name;
  Bytes input;
  Bytes expected;
};

// Flag bits select the optional fields: 0x02 header CRC, 0x04 extra field, 0x08 name, 0x10
// comment, so 0x1E sets all four. The fields follow in the order extra, name, comment, CRC. The
// extra field starts with a two-byte little-endian length, hence {3, 0, 'a', 'b', 'c'}. The header
// CRC bytes are fixed rather than computed, so the reader is expected to pass over them unchecked.
std::vector<DecompressCase> DecompressCases() {
  const Bytes hello = Text("hello, seal");
  Bytes withTrailer = Member(hello, 8, 0, {});
  Append(withTrailer, Text("trailing bytes"));
  Bytes text(20000);
  std::mt19937 rng(8);
  // Random letters hold few long repeats, so the deflate data stays large and cutting the member
  // in half lands well inside it.
  for (auto& b : text) b = static_cast<uint8_t>('a' + rng() % 26);
  Bytes truncated = Member(text, 8, 0, {});
  truncated.resize(truncated.size() / 2);
  Bytes cutInsideDeflate = Member(hello, 8, 0, {});
  cutInsideDeflate.resize(12);
  return {
      {"StoredDataUnchanged", Text("plain text"), Text("plain text")},
      {"OneByteIsStored", {0x1F}, {0x1F}},
      {"EmptyIsEmpty", {}, {}},
      {"PlainMember", Member(hello, 8, 0, {}), hello},
      {"ExtraField", Member(hello, 8, 0x04, {3, 0, 'a', 'b', 'c'}), hello},
      {"NameAndComment", Member(hello, 8, 0x18, {'n', 0, 'c', 'o', 0}), hello},
      {"HeaderCrc", Member(hello, 8, 0x02, {0xAA, 0xBB}), hello},
      {"AllOptionalFields", Member(hello, 8, 0x1E, {1, 0, 'x', 'n', 0, 'c', 0, 0xAA, 0xBB}), hello},
      {"WrongCrcStillReturnsData", Member(hello, 8, 0, {}, 0x1234), hello},
      {"BytesAfterMemberIgnored", withTrailer, hello},
      {"MethodOtherThanDeflate", Member(hello, 7, 0, {}), {}},
      {"ReservedFlag20", Member(hello, 8, 0x20, {}), {}},
      {"ReservedFlag80", Member(hello, 8, 0x80, {}), {}},
      {"MagicOnly", {0x1F, 0x8B}, {}},
      {"HeaderCutShort", {0x1F, 0x8B, 8, 0, 0, 0, 0}, {}},
      {"ExtraLengthBeyondInput", {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 1, 2}, {}},
      {"NameWithoutZero", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b'}, {}},
      {"HeaderCrcCut", {0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 0, 0xAA}, {}},
      {"TruncatedGivesPrefix", truncated, text},
      {"GarbageDeflate", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, {}},
  };
}

class GzipDecompressTable : public ::testing::TestWithParam<DecompressCase> {};

TEST_P(GzipDecompressTable, AcceptsAndRefusesByTheRules) {
  const auto& c = GetParam();
  const Bytes out = GzipDecompress(c.input);
  if (std::string_view(c.name) == "TruncatedGivesPrefix") {
    // Whatever was decoded before the cut, and nothing beyond the original.
    ASSERT_LE(out.size(), c.expected.size());
    // This form of std::equal reads as many bytes from expected as out holds, so the size
    // assertion must come first.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.expected.begin()));
    // An empty result would pass the prefix comparison, so some output is required as well.
    EXPECT_GT(out.size(), 0u);
  } else {
    EXPECT_EQ(out, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, GzipDecompressTable, ::testing::ValuesIn(DecompressCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GzipDecompress, LengthPrefixIsClampedAndNeverReadPastTheData) {
  const Bytes hello = Text("hello");
  const Bytes member = GzipCompress(hello);
  // A prefix larger than the data is clamped to it.
  Bytes prefixed = Le32(0xFFFFFFFFu);
  Append(prefixed, member);
  EXPECT_EQ(GzipDecompress(prefixed, GzipInput::kLengthPrefixed), hello);
  // A smaller prefix cuts the input: stored data comes back as far as it goes.
  Bytes stored = Le32(3);
  // Six bytes follow a prefix of 3, so only the first three count as input.
  Append(stored, Text("abcdef"));
  EXPECT_EQ(GzipDecompress(stored, GzipInput::kLengthPrefixed), Text("abc"));
  // Fewer than 4 bytes hold no input.
  EXPECT_TRUE(GzipDecompress(Bytes{1, 0, 0}, GzipInput::kLengthPrefixed).empty());
  EXPECT_TRUE(GzipDecompress(Le32(0), GzipInput::kLengthPrefixed).empty());
  // Without the flag the same bytes are plain input.
  EXPECT_EQ(GzipDecompress(stored), stored);
}

TEST(GzipDecompress, StopsAtTheSizeCap) {
  const Bytes zeros(10 << 20, 0);  // 10 MiB of zeros compress to about 10 KiB
  const Bytes member = GzipCompress(zeros);
  // Under 64 KiB for 10 MiB of output is an expansion of at least 160 times, so the cap has to act
  // on the output and not on the input size.
  ASSERT_LT(member.size(), 64u << 10);
  // Reaching the cap is not an error: the first 1 MiB is returned.
  const Bytes capped = GzipDecompress(member, GzipInput::kPlain, 1 << 20);
  EXPECT_EQ(capped, Bytes(1 << 20, 0));
  EXPECT_EQ(GzipDecompress(member).size(), zeros.size());
  EXPECT_EQ(GzipDecompress(member, GzipInput::kPlain, 10), Bytes(10, 0));
  // A stored length that lies (claims far more than deflate can expand to)
  // changes nothing.
  Bytes lying = GzipCompress(Text("abc"));
  // The temporary from Le32 lives until the end of this statement, so its iterator stays valid
  // during the copy.
  std::copy_n(Le32(0xFFFFFFF0u).begin(), 4, lying.end() - 4);
  EXPECT_EQ(GzipDecompress(lying), Text("abc"));
}

}  // namespace
}  // namespace velumar::crypto
