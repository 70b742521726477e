/*
 * Checks the strip of button images against the committed bitmap, and the drawing of single images
 * against the strip. The file is decoded here by separate code, so the expected pixels do not come
 * from the code under test. The drawing test then takes the strip as its reference and works out
 * every target pixel from it.
 */
#include "handwriting/button_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace velumar::handwriting {
namespace {

using gdi::ColorRef;

// The committed bitmap read here on its own: palette at 54, rows bottom-up,
// the left pixel of a byte in its high nibble.
ColorRef CommittedPixel(const std::vector<uint8_t>& bmp, int32_t x, int32_t y) {
  // The pixels start after 54 header bytes and 16 palette entries of 4 bytes, at 118. A row is 288
  // / 2 = 144 bytes, and y 0 is the last one stored, at 118 + 27 x 144 = 4006.
  size_t row = 118 + static_cast<size_t>(27 - y) * 144;
  uint8_t b = bmp[row + static_cast<size_t>(x / 2)];
  size_t index = x % 2 == 0 ? b >> 4 : b & 0xF;
  // A palette entry is stored blue, green, red, so red is its third byte.
  const uint8_t* q = &bmp[54 + 4 * index];
  return gdi::Rgb(q[2], q[1], q[0]);
}

std::vector<uint8_t> Committed() {
  std::ifstream in(VELUMAR_SOURCE_DIR "/resources/handwriting/buttons.bmp", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ButtonImages, StripHoldsTheCommittedBitmap) {
  std::vector<uint8_t> bmp = Committed();
  ASSERT_EQ(bmp.size(), button_format::kFileSize);
  gdi::Surface strip = ButtonImages();
  ASSERT_EQ(strip.width(), 288);
  ASSERT_EQ(strip.height(), 28);
  int masked = 0;
  for (int32_t y = 0; y < 28; ++y) {
    for (int32_t x = 0; x < 288; ++x) {
      ASSERT_EQ(strip.Pixel(x, y), CommittedPixel(bmp, x, y)) << x << "," << y;
      masked += strip.Pixel(x, y) == 0xC0C0C0;
    }
  }
  // Mostly background, yet every image has something drawn on it.
  EXPECT_GT(masked, 288 * 28 / 2);
  for (int32_t i = 0; i < 9; ++i) {
    int drawn = 0;
    for (int32_t y = 0; y < 28; ++y)
      for (int32_t x = 32 * i; x < 32 * i + 32; ++x) drawn += strip.Pixel(x, y) != 0xC0C0C0;
    EXPECT_GT(drawn, 40) << "image " << i;
  }
}

TEST(ButtonImages, DrawLeavesTheMaskOutAndClips) {
  gdi::Surface strip = ButtonImages();
  struct Case {
    int32_t index, x, y;
  };
  // The first two lie wholly inside the target, the third is cut at the left and top, the fourth
  // at the right and bottom (30 + 32 > 48, 20 + 28 > 40).
  for (Case c : {Case{0, 4, 4}, Case{8, 10, 6}, Case{5, -20, -10}, Case{3, 30, 20}}) {
    auto target = gdi::Surface::Create(48, 40, 0x123456);
    ASSERT_TRUE(target);
    DrawButtonImage(*target, c.index, c.x, c.y);
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 48; ++x) {
        int32_t sx = x - c.x, sy = y - c.y;
        ColorRef want = 0x123456;
        if (sx >= 0 && sx < 32 && sy >= 0 && sy < 28) {
          ColorRef s = strip.Pixel(32 * c.index + sx, sy);
          if (s != 0xC0C0C0) want = s;
        }
        ASSERT_EQ(target->Pixel(x, y), want) << "image " << c.index << " at " << x << "," << y;
      }
    }
  }
  // Indices just outside 0 to 8 draw nothing.
  auto target = gdi::Surface::Create(40, 40, 0x123456);
  ASSERT_TRUE(target);
  DrawButtonImage(*target, 9, 0, 0);
  DrawButtonImage(*target, -1, 0, 0);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(target->Pixel(x, y), 0x123456u);
}

}  // namespace
}  // namespace velumar::handwriting
