// The reader's results on broken, cut, capped and padded members, checked
// against zlib's raw inflate run in one call over the same deflate data: the
// bytes it writes before the stream ends, the input runs out, the data turns
// out corrupt or the room is used up.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/gzip.h"
#include "crypto/internal/gzip_reader.h"

namespace velumar::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// zlib's raw inflate of `body` in one call with room for `room` bytes.
Bytes OneCallInflate(const Bytes& body, size_t room) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  Bytes out(room + 1);  // never an empty buffer, so data() is a real pointer
  s.next_in = const_cast<Bytef*>(body.data());
  s.avail_in = static_cast<uInt>(body.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(room);
  inflate(&s, Z_NO_FLUSH);
  out.resize(room - s.avail_out);
  inflateEnd(&s);
  return out;
}

constexpr size_t kHeaderBytes = 10;

Bytes Body(const Bytes& member) { return Bytes(member.begin() + kHeaderBytes, member.end()); }

// A member whose deflate data is `deflate`, with the trailer of `data`.
Bytes MemberAround(const Bytes& deflate, const Bytes& data) {
  Bytes m = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  Append(m, deflate);
  Append(m, Le32(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())))));
  Append(m, Le32(static_cast<uint32_t>(data.size())));
  return m;
}

// Seal-like content: long runs of one byte, a ramp and some noise, so the
// deflate data has several dynamic blocks and long matches.
Bytes SealLike(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t row = i / 600;
    if ((row / 7 + i / 97) % 3 == 0) {
      data[i] = static_cast<uint8_t>(rng());
    } else {
      data[i] = (i / 3) % 5 == 0 ? uint8_t{0xFF} : static_cast<uint8_t>(row);
    }
  }
  return data;
}

struct Member {
  std::string name;
  Bytes bytes;
};

// Members that break the reader's usual path in every way it must survive.
std::vector<Member> EdgeMembers() {
  const Bytes data = SealLike(300000, 1);
  const Bytes whole = GzipCompress(data);
  std::vector<Member> members = {{"Whole", whole}};

  Bytes wrongCrc = whole;
  wrongCrc[wrongCrc.size() - 6] ^= 0x5A;
  members.push_back({"WrongCrc", wrongCrc});

  Bytes shortLength = whole;  // the stored length claims less than the data
  std::copy_n(Le32(1000).begin(), 4, shortLength.end() - 4);
  members.push_back({"StoredLengthTooSmall", shortLength});

  Bytes longLength = whole;  // and more
  std::copy_n(Le32(static_cast<uint32_t>(data.size() * 2)).begin(), 4, longLength.end() - 4);
  members.push_back({"StoredLengthTooLarge", longLength});

  Bytes trailing = whole;
  Append(trailing, GzipCompress(Bytes(5000, 'x')));  // a second member is never read
  members.push_back({"BytesAfterMember", trailing});

  for (size_t cut : {size_t{11}, size_t{200}, whole.size() / 2}) {
    members.push_back({"CutTo" + std::to_string(cut), Bytes(whole.data(), whole.data() + cut)});
  }
  // Without its trailer and the last byte of the deflate data.
  members.push_back(
      {"LastDeflateByteMissing", Bytes(whole.data(), whole.data() + whole.size() - 9)});
  // A stored block, then a block of the reserved type 3: the stored bytes
  // come out before the error.
  const Bytes stored(700, 'q');
  Bytes deflate = {0x00, 0xBC, 0x02, 0x43, 0xFD};  // not final, stored, length 700
  Append(deflate, stored);
  Append(deflate, {0x07, 0x00});
  members.push_back({"ReservedBlockTypeAfterData", MemberAround(deflate, stored)});
  // A fixed-code block whose first match reaches back before the output.
  members.push_back({"DistanceBeforeStart", MemberAround({0x03, 0x02, 0x00, 0x00}, {})});
  // Flipped bytes inside the deflate data.
  std::mt19937 rng(7);
  for (int i = 0; i < 6; ++i) {
    Bytes flipped = whole;
    const size_t at = kHeaderBytes + rng() % (whole.size() - kHeaderBytes - 8);
    flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    members.push_back({"Flipped" + std::to_string(at), flipped});
  }
  // A fixed-code block with the literal A, then the reserved length symbol
  // 286 with distance 1: the reader stops after the literal.
  members.push_back({"ReservedLengthSymbol", MemberAround({0x73, 0x1C, 0x03, 0x00}, {'A'})});
  members.push_back({"Empty", GzipCompress({})});
  return members;
}

using gzip_internal::Inflater;

// Both inflate engines, and the public functions that pick one.
TEST(GzipReader, EdgeMembersMatchOneCallInflate) {
  for (const Member& m : EdgeMembers()) {
    SCOPED_TRACE(m.name);
    const Bytes body = Body(m.bytes);
    const Bytes full = OneCallInflate(body, 1 << 22);
    ASSERT_LT(full.size(), size_t{1} << 22);
    EXPECT_EQ(GzipDecompress(m.bytes), full);
    for (Inflater engine : {Inflater::kFastest, Inflater::kZlibOnly}) {
      SCOPED_TRACE(engine == Inflater::kFastest ? "fastest" : "zlib only");
      for (size_t cap : {size_t{1}, full.size() / 3 + 1, full.size() + 1}) {
        SCOPED_TRACE(cap);
        EXPECT_EQ(gzip_internal::Decompress(m.bytes, GzipInput::kPlain, cap, engine),
                  OneCallInflate(body, cap));
      }
      Bytes out(full.size() / 2 + 1);
      const GzipReadResult r = gzip_internal::DecompressInto(m.bytes, out, engine);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced)),
                OneCallInflate(body, out.size()));
      EXPECT_EQ(r.overflow, full.size() > out.size());
    }
    // Into the caller's buffer: as much as fits, and whether more would come.
    for (size_t room : {size_t{0}, size_t{1}, full.size() / 2, full.size(), full.size() + 7}) {
      SCOPED_TRACE(room);
      Bytes out(room + 1, 0xEE);
      const GzipReadResult r = GzipDecompressInto(m.bytes, std::span(out).first(room));
      const Bytes expected = OneCallInflate(body, room);
      ASSERT_EQ(r.produced, expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      EXPECT_EQ(out[room], 0xEE);  // nothing written past the buffer
      EXPECT_EQ(r.overflow, OneCallInflate(body, room + 1).size() > room);
    }
  }
}

TEST(GzipReader, EdgeMembersReallyBreakTheStream) {
  // The table exercises the bytes-before-the-fault rule only if its broken
  // rows do stop early.
  for (const Member& m : EdgeMembers()) {
    SCOPED_TRACE(m.name);
    const Bytes full = OneCallInflate(Body(m.bytes), 1 << 22);
    if (m.name == "ReservedBlockTypeAfterData") {
      EXPECT_EQ(full, Bytes(700, 'q'));
    } else if (m.name == "DistanceBeforeStart") {
      EXPECT_TRUE(full.empty());
    } else if (m.name == "ReservedLengthSymbol") {
      EXPECT_EQ(full, Bytes{'A'});
    } else if (m.name.rfind("CutTo", 0) == 0) {
      EXPECT_LT(full.size(), 300000u);
    }
  }
}

const Member& Named(const std::vector<Member>& members, const std::string& name) {
  const auto it =
      std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
  EXPECT_NE(it, members.end()) << name;
  return it == members.end() ? members.front() : *it;
}

using gzip_internal::MemberReading;
using gzip_internal::ZlibStop;

// What the reader says about how it read a member: the fuzzing of the two
// engines relies on it to tell the known difference from a fault.
TEST(GzipReader, ReadingSaysWhichEngineAndWhyZlibStopped) {
  const std::vector<Member> members = EdgeMembers();
  struct Case {
    const char* member;
    size_t cap;
    Inflater engine;
    bool wholeStream;
    ZlibStop stop;
  };
  const Case cases[] = {
      {"Whole", 0, Inflater::kFastest, true, ZlibStop::kNotRun},
      {"Whole", 0, Inflater::kZlibOnly, false, ZlibStop::kEndOfMember},
      {"Whole", 1000, Inflater::kFastest, false, ZlibStop::kOutputFull},
      {"WrongCrc", 0, Inflater::kFastest, false, ZlibStop::kEndOfMember},
      // The stored length is read from the end of the data, so a member with
      // bytes after it is not decoded whole into a vector.
      {"BytesAfterMember", 0, Inflater::kFastest, false, ZlibStop::kEndOfMember},
      {"CutTo200", 0, Inflater::kFastest, false, ZlibStop::kEndOfInput},
      {"ReservedBlockTypeAfterData", 0, Inflater::kFastest, false, ZlibStop::kDataError},
      {"ReservedLengthSymbol", 0, Inflater::kFastest, false, ZlibStop::kDataError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " cap " + std::to_string(c.cap));
    const Bytes& bytes = Named(members, c.member).bytes;
    MemberReading reading;
    gzip_internal::Decompress(bytes, GzipInput::kPlain, c.cap, c.engine, &reading);
    EXPECT_EQ(reading.wholeStream, c.wholeStream);
    EXPECT_EQ(reading.zlibStop, c.stop);
    if (c.wholeStream) {
      EXPECT_EQ(reading.trailerAt, bytes.size() - 8);
    }
  }
  // Into a buffer too small for the member: zlib's loop stops when it is full.
  const Bytes& whole = Named(members, "Whole").bytes;
  Bytes out(1000);
  MemberReading reading;
  EXPECT_TRUE(gzip_internal::DecompressInto(whole, out, Inflater::kFastest, &reading).overflow);
  EXPECT_FALSE(reading.wholeStream);
  EXPECT_EQ(reading.zlibStop, ZlibStop::kOutputFull);
  // Into a buffer with room, the confirming trailer is the member's own, not
  // the end of what follows it.
  const Bytes& trailing = Named(members, "BytesAfterMember").bytes;
  out.assign(whole.size() * 8, 0);
  EXPECT_FALSE(gzip_internal::DecompressInto(trailing, out, Inflater::kFastest, &reading).overflow);
  EXPECT_TRUE(reading.wholeStream);
  EXPECT_EQ(reading.trailerAt, whole.size() - 8);
}

// The reader's one known difference from zlib's loop alone: a fixed-code
// block with the literal A, then the reserved length symbol 286 with
// distance 1, in a member whose trailer holds the CRC-32 and length of
// libdeflate's reading (the symbol read as length 258). That reading is kept
// wherever it fits the room; zlib's bytes before the fault come back where
// it does not.
TEST(GzipReader, ReservedCodeConfirmedByItsTrailerKeepsLibdeflatesReading) {
  const Bytes deflate = {0x73, 0x1C, 0x03, 0x00};
  const Bytes libdeflates(259, 'A');
  const Bytes member = MemberAround(deflate, libdeflates);
  const Bytes zlibs = OneCallInflate(Body(member), 1 << 10);
  ASSERT_EQ(zlibs, Bytes{'A'});

  EXPECT_EQ(GzipDecompress(member), libdeflates);
  MemberReading fast;
  MemberReading slow;
  EXPECT_EQ(gzip_internal::Decompress(member, GzipInput::kPlain, 0, Inflater::kFastest, &fast),
            libdeflates);
  EXPECT_TRUE(fast.wholeStream);
  EXPECT_EQ(fast.trailerAt, kHeaderBytes + deflate.size());
  EXPECT_EQ(gzip_internal::Decompress(member, GzipInput::kPlain, 0, Inflater::kZlibOnly, &slow),
            zlibs);
  EXPECT_EQ(slow.zlibStop, ZlibStop::kDataError);

  for (size_t room : {size_t{1}, size_t{258}, size_t{259}, size_t{4096}}) {
    SCOPED_TRACE(room);
    const Bytes& expected = room >= libdeflates.size() ? libdeflates : zlibs;
    EXPECT_EQ(GzipDecompress(member, GzipInput::kPlain, room), expected);
    Bytes out(room);
    const GzipReadResult r = GzipDecompressInto(member, out);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced)), expected);
    EXPECT_FALSE(r.overflow);
  }
}

TEST(GzipReader, StoredDataIntoTheCallersBuffer) {
  const Bytes plain = {'s', 'e', 'a', 'l'};
  for (size_t room : {size_t{0}, size_t{3}, size_t{4}, size_t{9}}) {
    SCOPED_TRACE(room);
    Bytes out(room, 0);
    const GzipReadResult r = GzipDecompressInto(plain, out);
    EXPECT_EQ(r.produced, std::min(room, plain.size()));
    EXPECT_EQ(r.overflow, room < plain.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced),
                           plain.begin()));
  }
  // A refused header gives nothing, with no overflow.
  Bytes out(16, 0);
  const GzipReadResult refused =
      GzipDecompressInto(Bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 0, 3}, out);
  EXPECT_EQ(refused.produced, 0u);
  EXPECT_FALSE(refused.overflow);
}

}  // namespace
}  // namespace velumar::crypto
