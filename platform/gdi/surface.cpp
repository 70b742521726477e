/*
 * Checks views of 24-bit rows, and creates, copies and paints bitmaps that own such rows. CopyOf
 * calls valid() before it reads a view, while Create sets the sizes and stride before Fill walks
 * the buffer.
 */
#include "platform/gdi/surface.h"

#include <algorithm>

#include "platform/builtin_settings.h"

namespace velumar::gdi {

bool DibView::valid() const {
  if (width <= 0 || height <= 0 || stride < DibStride(width)) return false;
  // Dividing avoids overflow in stride x height, and the stride is at least 4 here. With stride 12
  // and height 2, 23 bytes give 1 and fail.
  return bits.size() / stride >= static_cast<size_t>(height);
}

ColorRef DibView::Pixel(int32_t x, int32_t yFromTop) const {
  const uint8_t* p = RowFromTop(yFromTop) + static_cast<size_t>(x) * 3;
  return Rgb(p[2], p[1], p[0]);
}

std::optional<Surface> Surface::Create(int32_t width, int32_t height, ColorRef fill) {
  if (width <= 0 || height <= 0) return std::nullopt;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      settings::Builtin().surfaceMaxPixels)
    return std::nullopt;
  Surface s;
  s.width_ = width;
  s.height_ = height;
  s.stride_ = DibStride(width);
  s.bits_.assign(s.stride_ * static_cast<size_t>(height), 0);
  s.Fill(fill);
  return s;
}

std::optional<Surface> Surface::CopyOf(const DibView& view) {
  if (!view.valid()) return std::nullopt;
  Surface s;
  s.width_ = view.width;
  s.height_ = view.height;
  s.stride_ = view.stride;
  s.bits_.assign(view.bits.begin(),
                 view.bits.begin() +
                     static_cast<std::ptrdiff_t>(view.stride * static_cast<size_t>(view.height)));
  return s;
}

void Surface::SetPixel(int32_t x, int32_t yFromTop, ColorRef c) {
  // Points outside the surface are ignored, whereas Pixel does no such check and needs coordinates
  // within the view.
  if (x < 0 || yFromTop < 0 || x >= width_ || yFromTop >= height_) return;
  uint8_t* p = RowFromTop(yFromTop) + static_cast<size_t>(x) * 3;
  p[0] = BlueOf(c);
  p[1] = GreenOf(c);
  p[2] = RedOf(c);
}

void Surface::Fill(ColorRef c) {
  if (RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c)) {  // grey, white, black: one byte value
    // This also overwrites the row padding, which the loop below leaves untouched.
    std::fill(bits_.begin(), bits_.end(), RedOf(c));
    return;
  }
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* p = bits_.data() + static_cast<size_t>(y) * stride_;
    for (int32_t x = 0; x < width_; ++x, p += 3) {
      p[0] = BlueOf(c);
      p[1] = GreenOf(c);
      p[2] = RedOf(c);
    }
  }
}

}  // namespace velumar::gdi
