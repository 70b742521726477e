/*
 * Checks reading, building and patching of packed little-endian buffers. Reader walks a buffer
 * with a cursor and returns false on a short read, View reads at given offsets and yields zero or
 * empty text outside, and Writer appends fields and can overwrite earlier ones. The PutLe and
 * AppendLe functions work on a plain vector, and Narrow fits an integer into a field's width or
 * yields nothing.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumar::bytes {
namespace {

using Buffer = std::vector<uint8_t>;

TEST(BytesReader, ReadsFieldsInOrderLittleEndian) {
  // Widths 1, 2, 4, 4 and a slot of 4 add up to 15, the offset expected before the two tail bytes
  // are read.
  const Buffer in = {0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF,
                     0xFF, 0xFF, 'a',  'b',  0,    'z',  0xAA, 0xBB};
  Reader r(in);
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  int32_t s = 0;
  std::string text;
  std::span<const uint8_t> tail;
  ASSERT_TRUE(r.U8(b));
  ASSERT_TRUE(r.U16(h));
  ASSERT_TRUE(r.U32(w));
  ASSERT_TRUE(r.I32(s));
  // The slot consumes 4 bytes but its text ends at the NUL, so the 'z' behind it is skipped.
  ASSERT_TRUE(r.Slot(4, text));
  EXPECT_EQ(r.offset(), 15u);
  ASSERT_TRUE(r.Bytes(2, tail));
  EXPECT_EQ(b, 0x7F);
  EXPECT_EQ(h, 0x1234);
  EXPECT_EQ(w, 0x12345678u);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(Buffer(tail.begin(), tail.end()), (Buffer{0xAA, 0xBB}));
  EXPECT_EQ(r.remaining(), 0u);
}

// Every read that needs more bytes than remain fails and leaves the cursor
// where it was, so the next field is not read from a shifted position.
TEST(BytesReader, ShortInputIsRejectedWithoutMoving) {
  struct Case {
    const char* label;
    size_t size;
    bool (*read)(Reader&);
  } cases[] = {
      {"u8 from nothing", 0,
       [](Reader& r) {
         uint8_t v = 0;
         return r.U8(v);
       }},
      {"u16 from 1 byte", 1,
       [](Reader& r) {
         uint16_t v = 0;
         return r.U16(v);
       }},
      {"u32 from 3 bytes", 3,
       [](Reader& r) {
         uint32_t v = 0;
         return r.U32(v);
       }},
      {"i32 from 3 bytes", 3,
       [](Reader& r) {
         int32_t v = 0;
         return r.I32(v);
       }},
      {"skip past the end", 3, [](Reader& r) { return r.Skip(4); }},
      {"bytes past the end", 5,
       [](Reader& r) {
         std::span<const uint8_t> v;
         return r.Bytes(6, v);
       }},
      {"array past the end", 7,
       [](Reader& r) {
         std::array<uint8_t, 8> v{};
         return r.Array(v);
       }},
      {"slot past the end", 2,
       [](Reader& r) {
         std::string v;
         return r.Slot(3, v);
       }},
      {"empty slot", 2,
       [](Reader& r) {
         std::string v;
         // Width 0 fails although 2 bytes remain, so this refusal is not about short input.
         return r.Slot(0, v);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The vector holds one byte more than the reader's span covers, so size 0 still has storage
    // behind it.
    const Buffer in(c.size + 1, 0x11);
    Reader r(std::span<const uint8_t>(in).first(c.size));
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_EQ(r.remaining(), c.size);
  }
}

TEST(BytesReader, SlotWithoutNulKeepsRoomForOne) {
  const Buffer in = {'a', 'b', 'c'};
  Reader r(in);
  std::string text;
  // Without a NUL the last byte is given up for the terminator: "abc" reads as "ab", though 3
  // bytes are consumed.
  ASSERT_TRUE(r.Slot(3, text));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(BytesView, ReadsInsideAndYieldsZeroOutside) {
  const Buffer in = {0x01, 0x02, 0x03, 0x04, 'h', 'i', 0, 'x'};
  const View v(in);
  // The buffer has 8 bytes. An empty range at 8 counts as inside, at 9 it does not. 1 + SIZE_MAX
  // wraps to 0, so a check that simply added offset and count would accept the last range.
  struct Case {
    size_t offset;
    size_t count;
    bool has;
  } ranges[] = {
      {0, 8, true}, {7, 1, true}, {8, 0, true}, {8, 1, false}, {9, 0, false}, {1, SIZE_MAX, false},
  };
  for (const Case& c : ranges) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    EXPECT_EQ(v.has(c.offset, c.count), c.has);
  }
  EXPECT_EQ(v.u16(1), 0x0302);
  EXPECT_EQ(v.u32(0), 0x04030201u);
  EXPECT_EQ(v.u32(5), 0u);  // 3 bytes left
  EXPECT_EQ(v.u16(7), 0);
  EXPECT_EQ(v.u8(8), 0);
  EXPECT_EQ(v.text(4, 4), "hi");
  EXPECT_EQ(v.text(7, 1), "x");  // no terminator: the field's end
  EXPECT_EQ(v.text(7, 2), "");   // a field past the end reads as nothing
  // 6 + 3 passes the end at 8, and the result is empty rather than shortened to the 2 bytes that
  // exist.
  EXPECT_TRUE(v.sub(6, 3).empty());
  EXPECT_EQ(v.sub(6, 2).size(), 2u);
}

TEST(BytesWriter, AppendsAndPatchesEarlierFields) {
  Writer w;
  w.U32(0);  // the total, known at the end
  w.U8(0x7F);
  w.U16(0xBEEF);
  w.I32(-2);
  w.Slot("ab", 4);
  w.Append(std::string_view("z"));
  // The size must be taken after the last append: 4 + 1 + 2 + 4 + 4 + 1 = 16, stored as 0x10.
  // Offset 5 in the next patch is the U16, behind the total and the single byte.
  w.PatchU32(0, static_cast<uint32_t>(w.size()));
  w.PatchU16(5, 0x1234);
  EXPECT_EQ(w.bytes(),
            (Buffer{0x10, 0, 0, 0, 0x7F, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b', 0, 0, 'z'}));
}

TEST(BytesWriter, PutOnVectorGrowsOnlyWhenTheFieldReachesPastTheEnd) {
  struct Case {
    const char* label;
    Buffer start;
    size_t offset;
    bool wide;
    Buffer expected;
  } cases[] = {
      {"patch inside", {9, 9, 9, 9, 9, 9}, 1, true, {9, 0x78, 0x56, 0x34, 0x12, 9}},
      {"patch 16 inside", {9, 9, 9}, 1, false, {9, 0x34, 0x12}},
      {"append at the end", {9}, 1, true, {9, 0x78, 0x56, 0x34, 0x12}},
      {"straddle the end", {9, 9, 9}, 2, false, {9, 9, 0x34, 0x12}},
      {"beyond the end zero-fills", {}, 2, false, {0, 0, 0x34, 0x12}},
  };
  // The final size is the larger of the old size and offset plus width: 3 bytes with a 16-bit
  // value put at 2 become 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Buffer out = c.start;
    if (c.wide) {
      PutLe32(out, c.offset, 0x12345678u);
    } else {
      PutLe16(out, c.offset, 0x1234);
    }
    EXPECT_EQ(out, c.expected);
  }
  Buffer appended;
  AppendLe16(appended, 0x0201);
  AppendLe32(appended, 0x06050403u);
  EXPECT_EQ(appended, (Buffer{1, 2, 3, 4, 5, 6}));
}

TEST(BytesNarrow, FitsOrReportsOverflow) {
  struct Case {
    int64_t in;
    std::optional<uint16_t> as16;
    std::optional<uint32_t> as32;
  } cases[] = {
      {0, 0, 0},
      {0xFFFF, 0xFFFF, 0xFFFF},
      {0x10000, std::nullopt, 0x10000},
      {0xFFFFFFFF, std::nullopt, 0xFFFFFFFFu},
      {0x100000000, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt},
      {INT64_MIN, std::nullopt, std::nullopt},
  };
  // Negative input yields nothing instead of wrapping, so -1 does not turn into 0xFFFF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Narrow<uint16_t>(c.in), c.as16);
    EXPECT_EQ(Narrow<uint32_t>(c.in), c.as32);
  }
  // Unsigned sources wider than the field.
  EXPECT_FALSE(Narrow<uint32_t>(SIZE_MAX).has_value());
  EXPECT_EQ(Narrow<uint16_t>(size_t{0xFFFF}), uint16_t{0xFFFF});
}

}  // namespace
}  // namespace velumar::bytes
