/*
 * Turns the palette indexes of the button strip into pixels, as one whole surface or as a single
 * image clipped into a target.
 */
#include "handwriting/button_images.h"

namespace velumar::handwriting {

using namespace button_format;

gdi::Surface ButtonImages() {
  auto s = gdi::Surface::Create(kWidth, kHeight, kMask);
  // Without a surface an empty one is returned.
  if (!s) return {};
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      s->SetPixel(x, y, kPaletteColours[kPixelIndexes[static_cast<size_t>(y * kWidth + x)] & 0xF]);
    }
  }
  return std::move(*s);
}

void DrawButtonImage(gdi::Surface& target, int32_t index, int32_t x, int32_t y) {
  if (index < 0 || index >= kImages) return;
  for (int32_t row = 0; row < kHeight; ++row) {
    int32_t ty = y + row;
    if (ty < 0 || ty >= target.height()) continue;
    for (int32_t col = 0; col < kImageWidth; ++col) {
      int32_t tx = x + col;
      if (tx < 0 || tx >= target.width()) continue;
      // A row spans the whole strip: image 2, row 1, column 3 is at 1 * 288 + 2 * 32 + 3 = 355.
      size_t i = static_cast<size_t>(row * kWidth + index * kImageWidth + col);
      gdi::ColorRef c = kPaletteColours[kPixelIndexes[i] & 0xF];
      if (c != kMask) target.SetPixel(tx, ty, c);
    }
  }
}

}  // namespace velumar::handwriting
