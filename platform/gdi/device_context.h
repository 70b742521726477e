// A device context over a surface: fills, blits with the raster operations
// the control uses, stretched blits in the default BLACKONWHITE mode, the
// transparent blit, solid pens of a width and text (platform/gdi/text.h).
// Everything is clipped to the surface and, when one is set, to the clip
// region; rectangles with no area draw nothing (negative sizes never mirror).
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"

namespace velumar::gdi {

// Ternary raster operations (the values of the Windows constants).
enum class Rop : uint32_t {
  SrcCopy = 0x00CC0020,    // dst = src
  SrcAnd = 0x008800C6,     // dst = dst AND src
  PatCopy = 0x00F00021,    // dst = brush
  PatInvert = 0x005A0049,  // dst = dst XOR brush
};

// Binary raster operations of pens (the values of the Windows constants).
enum class Rop2 : int {
  MaskPen = 9,     // dst = dst AND pen
  NotXorPen = 10,  // dst = NOT (dst XOR pen)
  CopyPen = 13,    // dst = pen
};

// An 8 x 8 monochrome pattern brush: bit 7 of row 0 is the pattern's top-left
// pixel; a set bit paints `one`, a clear bit `zero` (a monochrome bitmap
// selected with the default text and background colours). The pattern is
// anchored at the context's origin.
struct PatternBrush {
  std::array<uint8_t, 8> rows{};
  ColorRef zero = kBlack;
  ColorRef one = kWhite;
};

// The 50% checkerboard whose rows alternate 0xAA and 0x55: white where x + y is even.
inline constexpr PatternBrush kCheckerBrush{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};

// A pattern brush's rows as stored pixel bytes (blue, green, red), each row
// twice over, so a run of eight pixels starting at any phase is contiguous.
struct PatternBits {
  std::array<std::array<uint8_t, 48>, 8> rows{};
  static PatternBits Of(const PatternBrush& brush);
};

class DeviceContext {
 public:
  // `dpi` is what LOGPIXELSX and LOGPIXELSY report.
  explicit DeviceContext(Surface& surface, int32_t dpi = 96) : surface_(surface), dpi_(dpi) {}

  Surface& surface() { return surface_; }
  int32_t dpi() const { return dpi_; }

  void FillRect(const Rect& r, ColorRef colour);
  // PatCopy or PatInvert with a solid brush; other operations draw nothing.
  void PatBlt(const Rect& r, ColorRef brush, Rop rop);
  // PatCopy or PatInvert with a pattern brush; other operations draw nothing.
  void PatBlt(const Rect& r, const PatternBrush& brush, Rop rop);
  // The same with the brush's bits made ready once for several rectangles.
  void PatBlt(const Rect& r, const PatternBits& pattern, Rop rop);
  // Copies src's rectangle at (sx, sy) of size dst into dst with SrcCopy or SrcAnd.
  void BitBlt(const Rect& dst, const DibView& src, int32_t sx, int32_t sy, Rop rop);
  // Stretches src's rectangle into dst as HALFTONE mode does: a shrunk
  // target pixel is the rounded mean ((sum + count / 2) / count per channel)
  // of its source area, an enlarged one the nearest source pixel. The source
  // areas are StretchBlt's spans.
  void StretchBltHalftone(const Rect& dst, const DibView& src, const Rect& srcRect);
  // Stretches src's rectangle into dst with SrcCopy or SrcAnd. Shrinking a
  // side makes each target pixel the AND of its source span (thin dark
  // strokes survive); enlarging takes the nearest source pixel.
  void StretchBlt(const Rect& dst, const DibView& src, const Rect& srcRect, Rop rop);
  // The whole DIB stretched into dst.
  void StretchDIBits(const Rect& dst, const DibView& src, Rop rop) {
    StretchBlt(dst, src, Rect{0, 0, src.width, src.height}, rop);
  }
  // Stretches src's rectangle into dst by nearest pixel, leaving the target
  // alone where the source pixel is exactly `transparent`.
  void TransparentBlt(const Rect& dst, const DibView& src, const Rect& srcRect,
                      ColorRef transparent);
  // A line from a to b (b itself excluded) with a solid pen of `width`
  // pixels and flat ends: the pixels whose centres lie in the band of that
  // width around the segment. A horizontal line of width 6 at y covers rows
  // y - 3 to y + 2.
  void Line(Point a, Point b, int32_t width, ColorRef colour, Rop2 rop = Rop2::CopyPen);

  // Every later drawing, text included, changes only pixels of `clip`;
  // nothing removes the clip again.
  void SetClip(const Region& clip) { clip_ = clip; }
  void ClearClip() { clip_.reset(); }
  const std::optional<Region>& clip() const { return clip_; }
  // True when drawing may change the pixel: on the surface and in the clip.
  bool Drawable(int32_t x, int32_t y) const;
  // Sets one pixel when it is drawable.
  void Plot(int32_t x, int32_t y, ColorRef colour);

  // Applies a solid brush to every pixel of the region (CopyPen or MaskPen).
  void FillRegion(const Region& region, ColorRef brush, Rop2 rop = Rop2::CopyPen);
  // Paints, with a solid brush, the region's pixels that have a 4-neighbour
  // outside the region (a frame one pixel wide and high).
  void FrameRegion(const Region& region, ColorRef brush);
  // A horizontal gradient in 64 vertical bands: band t of 0..63 covers x from
  // left + floor(t x width / 64) to left + floor((t + 1) x width / 64) over
  // the rectangle's height, each channel (from x (64 - t) + to x t) >> 6.
  void GradientBands(const Rect& r, ColorRef from, ColorRef to);

 private:
  class ClipGuard;
  Surface& surface_;
  int32_t dpi_;
  std::optional<Region> clip_;
};

}  // namespace velumar::gdi
