// The ink rasteriser: discs and segments stamped into a 24-bit bottom-up
// pixel buffer, in fixed point (positions and radii in 1/16 pixel), and the
// pressure-to-width rule. Every result is exact integer arithmetic except the
// square roots, which are IEEE doubles; this folder builds without fused
// multiply-add contraction so that the same ink gives the same pixels on every
// machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gdi/surface.h"

namespace velumar::handwriting {

// The drawing work a render may do: every stamped disc and every visited
// pixel counts one. Once spent, nothing more is drawn.
class WorkBudget {
 public:
  explicit WorkBudget(uint64_t units) : left_(units) {}
  // Takes n units; false (and nothing taken) when fewer are left.
  bool Take(uint64_t n) {
    if (n > left_) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }
  bool spent() const { return left_ == 0; }

 private:
  uint64_t left_;
};

// A 24-bit bottom-up buffer: rows of gdi::DibStride(width) bytes, stored row
// 0 at the bottom, bytes blue, green, red. A buffer whose bytes do not hold
// its rows is never drawn into.
struct PixelBuffer {
  std::span<uint8_t> bits;
  int32_t width = 0;
  int32_t height = 0;
  WorkBudget* budget = nullptr;  // no limit when null

  static PixelBuffer Of(gdi::Surface& surface, WorkBudget* budget = nullptr) {
    return PixelBuffer{surface.bits(), surface.width(), surface.height(), budget};
  }
  bool valid() const;
};

// Stamps a disc of radius r centred at (x, y), all in 1/16 pixel: pixels
// whose top-left corner lies closer than max(r, 12) - 8 take the colour, a
// ring up to max(r, 12) + 8 blends up to 6/16 of it. False when the budget
// ran out.
bool StampDisc(PixelBuffer& buffer, int64_t x, int64_t y, int64_t r, gdi::ColorRef colour);

// Stamps discs along the segment from (x0, y0, r0) to (x1, y1, r1) in whole
// pixel steps along the major axis, the radius interpolated; a short segment
// is one disc at its end. The end point itself is not stamped in the stepping
// case. False when the budget ran out.
bool DrawSegment(PixelBuffer& buffer, gdi::ColorRef colour, int64_t x0, int64_t y0, int64_t r0,
                 int64_t x1, int64_t y1, int64_t r1);

// The pen width in pixels for a normalised pressure 0..1024 at sensitivity
// level 0..11 and pen width w; `penDown` gives the width of a stroke's first
// point (1 without pressure).
int32_t PressureToWidth(int32_t pressure, int32_t level, int32_t penWidth, bool penDown);

// Widths are drawn within 1..255 pixels.
inline constexpr int32_t kMinDrawnWidth = 1;
inline constexpr int32_t kMaxDrawnWidth = 255;
inline int32_t DrawnWidth(int32_t w) {
  return w < kMinDrawnWidth ? kMinDrawnWidth : (w > kMaxDrawnWidth ? kMaxDrawnWidth : w);
}

}  // namespace velumar::handwriting
