// Day numbers, pixel storage and the background clean-up.
#include <gtest/gtest.h>

#include "sealdata_fixtures.h"
#include "support/builtin_scope.h"

namespace velumar::sources {
namespace {

using sealtest::MakePicture;
using sealtest::PixelAt;

// The number is not a true day count: the expected values treat every month as 31 days and a year
// as 372. For 2024-03-15 that is 24 * 372 + 2 * 31 + 14 = 9004. Numbers still grow with the date,
// and 1999-12-31 gives -372 + 341 + 30 = -1.
TEST(DayStamp, CalendarDates) {
  struct Case {
    int y, m, d;
    int32_t stamp;
  } cases[] = {{2000, 1, 1, 0},
               {2024, 3, 15, 9004},
               {2024, 3, 16, 9005},
               {2024, 4, 1, 9021},
               {1999, 12, 31, -1}};
  for (const Case& c : cases) EXPECT_EQ(DayStamp(c.y, c.m, c.d), c.stamp) << c.y << "-" << c.m;
}

TEST(DayStamp, UsesTheUtcDate) {
  EXPECT_EQ(DayStampOf(sealtest::UtcTime(2024, 3, 15, 0)), 9004);
  // 23:00 plus 3599 seconds is 23:59:59, the last second of the day; one more second is midnight
  // and moves the number on.
  EXPECT_EQ(DayStampOf(sealtest::UtcTime(2024, 3, 15, 23) + 3599), 9004);
  EXPECT_EQ(DayStampOf(sealtest::UtcTime(2024, 3, 15, 23) + 3600), 9005);
}

// A row is its bits rounded up to whole bytes, then to a multiple of 4. 33 pixels of 1 bit take 5
// bytes and so 8; 33 pixels of 24 bits take 99 and so 100.
TEST(SealPixels, RowLengths) {
  EXPECT_EQ(SealRowBytes(33, 1), 8u);
  EXPECT_EQ(SealRowBytes(33, 24), 100u);
  EXPECT_EQ(SealRowBytes(3, 2), 4u);
  EXPECT_EQ(SealRowBytes(9, 4), 8u);
  EXPECT_EQ(SealRowBytes(5, 8), 8u);
}

TEST(SealPixels, OneBitWidth33) {
  // Row 0: only pixel 0 and pixel 32 set; row 1: pixel 7 set. Index 1 = red.
  std::vector<uint8_t> data = {0, 0, 0, 0xFF, 0, 0};  // palette: black, red
  std::vector<uint8_t> rows(16, 0);
  // The leftmost pixel is the highest bit. Pixel 32 is therefore the top bit of byte 4, and pixel
  // 7 of the second row, which starts at byte 8, is the lowest bit there.
  rows[0] = 0x80;
  rows[4] = 0x80;
  rows[8] = 0x01;
  data.insert(data.end(), rows.begin(), rows.end());
  std::optional<SealPicture> p = SealImageToRgb(33, 2, 1, data);
  ASSERT_TRUE(p);
  // 33 * 3 = 99 bytes, padded to 100. The palette entry was given as red, green, blue, while the
  // picture comes back in blue, green, red order.
  EXPECT_EQ(p->stride, 100u);
  EXPECT_EQ(p->bytes.size(), 200u);
  for (unsigned x = 0; x < 33; ++x) {
    EXPECT_EQ(PixelAt(*p, x, 0), (x == 0 || x == 32) ? 0xFF0000u : 0u) << x;
    EXPECT_EQ(PixelAt(*p, x, 1), x == 7 ? 0xFF0000u : 0u) << x;
  }
  // The input was exactly 6 palette bytes plus 2 rows of 8, so a single byte less must be refused
  // instead of read past.
  data.pop_back();
  EXPECT_FALSE(SealImageToRgb(33, 2, 1, data)) << "data shorter than the rows";
}

TEST(SealPixels, PackingOfEveryDepth) {
  // Each depth: a row of 5 pixels holding indices 0,1,2,3,1 (palette entry i = i*40 grey)
  for (unsigned bpp : {2u, 4u, 8u}) {
    size_t entries = size_t{1} << bpp;
    std::vector<uint8_t> data;
    // The three channels of an entry differ by one, so swapped channels would show. Entries above
    // 6 wrap in a byte at 8 bits per pixel, which is harmless because the row uses indices 0 to 3.
    for (size_t i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c)
        data.push_back(static_cast<uint8_t>(i * 40 + static_cast<size_t>(c)));
    std::vector<uint8_t> row(SealRowBytes(5, bpp), 0);
    unsigned indices[] = {0, 1, 2, 3, 1};
    for (unsigned x = 0; x < 5; ++x) {
      unsigned perByte = 8 / bpp;
      // Pixels fill a byte from its high end. At 2 bits the shifts are 6, 4, 2, 0, and the fifth
      // pixel starts the next byte at 6 again; at 8 bits the shift stays 0.
      unsigned shift = 8 - bpp * (1 + x % perByte);
      row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (indices[x] << shift));
    }
    data.insert(data.end(), row.begin(), row.end());
    std::optional<SealPicture> p = SealImageToRgb(5, 1, bpp, data);
    ASSERT_TRUE(p) << bpp;
    for (unsigned x = 0; x < 5; ++x) {
      uint32_t v = indices[x] * 40;
      EXPECT_EQ(PixelAt(*p, x, 0), (v << 16) | ((v + 1) << 8) | (v + 2)) << bpp << " " << x;
    }
  }
}

TEST(SealPixels, RefusedShapes) {
  // Far more bytes than a 4 by 4 picture needs, so a refusal comes from the shape and not from
  // missing data.
  std::vector<uint8_t> data(4096, 0);
  EXPECT_FALSE(SealImageToRgb(0, 4, 24, data));
  EXPECT_FALSE(SealImageToRgb(4, 0, 24, data));
  EXPECT_FALSE(SealImageToRgb(4, 4, 3, data));
  EXPECT_FALSE(SealImageToRgb(4, 4, 16, data));
  EXPECT_TRUE(SealImageToRgb(4, 4, 24, data));
  testing::BuiltinScope builtin;
  // 4 * 4 is 16 pixels, one above this limit. The same call passed just before, which ties the
  // refusal to the limit.
  builtin->sealMaxPixels = 15;
  EXPECT_FALSE(SealImageToRgb(4, 4, 24, data));
}

TEST(CleanSealBackground, ColouredSealLosesLightGreys) {
  SealPicture p = MakePicture(4, 1, [](unsigned x, unsigned) -> uint32_t {
    const uint32_t c[] = {0xD01010, 0xC8C8C8, 0x646464, 0xFAFAFF};
    return c[x];
  });
  // The red pixel makes this a coloured picture, where light grey counts as background: level 200
  // turns white, level 100 stays as it may be part of the seal.
  CleanSealBackground(p);
  EXPECT_EQ(PixelAt(p, 0, 0), 0xD01010u);
  EXPECT_EQ(PixelAt(p, 1, 0), 0xFFFFFFu) << "light grey";
  EXPECT_EQ(PixelAt(p, 2, 0), 0x646464u) << "grey level 100 is kept";
  EXPECT_EQ(PixelAt(p, 3, 0), 0xFFFFFFu);
}

TEST(CleanSealBackground, GreySealLosesOnlyNearWhite) {
  SealPicture p = MakePicture(4, 1, [](unsigned x, unsigned) -> uint32_t {
    const uint32_t c[] = {0x000000, 0xFCFCFC, 0xFBFCFC, 0xC8C8C8};
    return c[x];
  });
  // No pixel has a strong colour here, so greys are the seal itself. A pixel turns white when all
  // its channels are at least 252; one channel of 251 is enough to keep it, and so is level 200,
  // which the coloured picture lost.
  CleanSealBackground(p);
  EXPECT_EQ(PixelAt(p, 0, 0), 0u);
  EXPECT_EQ(PixelAt(p, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(p, 2, 0), 0xFBFCFCu) << "a channel of 251 is kept";
  EXPECT_EQ(PixelAt(p, 3, 0), 0xC8C8C8u);
}

TEST(CleanSealBackground, AllWhitePictureUnchanged) {
  SealPicture p = MakePicture(3, 2, [](unsigned, unsigned) { return 0xFFFFFFu; });
  // Three pixels take 9 bytes of a 12-byte row, so byte 9 is the first padding byte of the bottom
  // row. Comparing the whole buffer afterwards proves that padding is left alone too.
  p.bytes[9] = 0x5A;  // row padding is not a pixel
  std::vector<uint8_t> before = p.bytes;
  CleanSealBackground(p);
  EXPECT_EQ(p.bytes, before);
}

TEST(SealPixels, WriterDepthChoiceAndRoundTrip) {
  struct Case {
    unsigned colours;
    unsigned smallest;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}, {257, 24}};
  for (const Case& c : cases) {
    // 37 * 9 = 333 pixels, more than the 257 colours of the largest case, so each colour of a case
    // does occur. The odd width also leaves padding bits in the rows of the small depths.
    SealPicture p = MakePicture(37, 9, [&](unsigned x, unsigned y) {
      return static_cast<uint32_t>((y * 37 + x) % c.colours) * 0x010203u;
    });
    EXPECT_EQ(SmallestSealDepth(p), c.smallest) << c.colours;
    for (unsigned bpp : {1u, 2u, 4u, 8u, 24u}) {
      std::optional<std::vector<uint8_t>> storage = EncodePixelStorage(p, bpp);
      // A depth too small for the colours must give no storage at all. With 5 colours, 1 and 2
      // bits are refused and 4, 8 and 24 must succeed and decode to identical bytes.
      ASSERT_EQ(storage.has_value(), bpp >= c.smallest) << c.colours << " at " << bpp;
      if (!storage) continue;
      std::optional<SealPicture> back = SealImageToRgb(37, 9, bpp, *storage);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->bytes, p.bytes) << c.colours << " at " << bpp;
    }
  }
}

}  // namespace
}  // namespace velumar::sources
