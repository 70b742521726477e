/*
 * Draws into a three-byte-per-pixel surface, stored blue, green, red, by cutting a target
 * rectangle to the surface and then looping over its rows. Thin entry points feed shared loops:
 * FillRect and GradientBands end in the solid PatBlt, and BitBlt ends in StretchBlt. The two
 * averaging or merging stretches first turn target columns and rows into source spans, so their
 * pixel loops do no scaling arithmetic. The solid fill, the blits from a bitmap and Line respect
 * the clip region through a ClipGuard made before the first write, while Plot and FillRegion test
 * pixels as they go.
 */
#include "platform/gdi/device_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velumar::gdi {

namespace {

// Line squares a cross product, which soon outgrows 64 bits: offsets of 100000 give a doubled
// product of 2 x 10^10 and a square of 4 x 10^20, past the signed 64-bit limit of about 9.2 x
// 10^18.
__extension__ typedef __int128 Wide;

// The part of r inside the surface.
Rect Clip(const Rect& r, const Surface& s) {
  // A rectangle that misses the surface comes out with right below left or bottom below top.
  // Callers either test for empty or rely on their loops not running.
  return Rect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, s.width()),
              std::min(r.bottom, s.height())};
}

// The stretches check the source rectangle with this and refuse it as a whole rather than trimming
// it, since trimming would change the scale. Passing also proves the rectangle is not empty.
bool Inside(const Rect& r, const DibView& v) {
  return !r.empty() && r.left >= 0 && r.top >= 0 && r.right <= v.width && r.bottom <= v.height;
}

// For every target index of [from, to) of a side of length `dst` that shows
// a source side of length `src` starting at `srcStart`: the source span
// [first, last). Shrinking gives each target index its whole span, enlarging
// (or equal sizes) the one nearest source index.
struct Span {
  int32_t first;
  int32_t last;
};
// Offsets are taken from dstStart, the unclipped edge, so a partly hidden target shows the same
// pixels as a fully visible one. `dst` must not be zero and `from` not below dstStart. Shrinking 8
// to 3 gives [0,2), [2,5), [5,8): no source index is lost or used twice. Enlarging 3 to 8 gives
// the first indices 0, 0, 0, 1, 1, 1, 2, 2.
std::vector<Span> Spans(int64_t dst, int64_t src, int32_t srcStart, int32_t from, int32_t to,
                        int32_t dstStart) {
  std::vector<Span> spans;
  spans.reserve(static_cast<size_t>(std::max(0, to - from)));
  for (int32_t i = from; i < to; ++i) {
    int64_t k = int64_t{i} - dstStart;
    auto first = static_cast<int32_t>(srcStart + k * src / dst);
    int32_t last = src > dst ? static_cast<int32_t>(srcStart + (k + 1) * src / dst) : first + 1;
    // Keeps a span at least one index long, which the halftone stretch needs because it divides by
    // the span's area.
    spans.push_back({first, std::max(last, first + 1)});
  }
  return spans;
}

// Any operation but SrcAnd copies, so the caller has to reject unsupported ones beforehand, as
// StretchBlt does.
void Put(uint8_t* d, const uint8_t* s, Rop rop) {
  if (rop == Rop::SrcAnd) {
    d[0] &= s[0];
    d[1] &= s[1];
    d[2] &= s[2];
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

}  // namespace

// With a clip region, remembers the pixels of a rectangle that lie outside
// the clip and puts them back when the drawing is done, so any drawing
// operation honours the clip without a second copy of its loops.
class DeviceContext::ClipGuard {
 public:
  // Must be constructed before the first pixel is written and live until the last, because it
  // saves the current contents. `area` has to cover everything the operation may touch; pixels
  // changed beyond it would not be restored. Without a clip it costs nothing more than a test,
  // otherwise one saved entry for each pixel of the area outside the clip.
  ClipGuard(DeviceContext& dc, const Rect& area) : dc_(dc) {
    if (!dc.clip_) return;
    area_ = Clip(area, dc.surface_);
    if (area_.empty()) return;
    for (int32_t y = area_.top; y < area_.bottom; ++y) {
      const uint8_t* row = dc.surface_.RowFromTop(y);
      for (int32_t x = area_.left; x < area_.right; ++x) {
        if (dc.clip_->Contains(x, y)) continue;
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        kept_.push_back({x, y, {p[0], p[1], p[2]}});
      }
    }
  }
  // Runs when the drawing function returns, after its loops, and so undoes just the writes that
  // fell outside the clip.
  ~ClipGuard() {
    for (const Kept& k : kept_) {
      uint8_t* p = dc_.surface_.RowFromTop(k.y) + static_cast<size_t>(k.x) * 3;
      p[0] = k.bgr[0];
      p[1] = k.bgr[1];
      p[2] = k.bgr[2];
    }
  }
  ClipGuard(const ClipGuard&) = delete;
  ClipGuard& operator=(const ClipGuard&) = delete;

 private:
  struct Kept {
    int32_t x, y;
    uint8_t bgr[3];
  };
  DeviceContext& dc_;
  Rect area_;
  std::vector<Kept> kept_;
};

bool DeviceContext::Drawable(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= surface_.width() || y >= surface_.height()) return false;
  // The surface bounds are tested first, so the clip is asked only about pixels that exist and
  // SetPixel in Plot never gets a coordinate off the surface.
  return !clip_ || clip_->Contains(x, y);
}

void DeviceContext::Plot(int32_t x, int32_t y, ColorRef colour) {
  if (Drawable(x, y)) surface_.SetPixel(x, y, colour);
}

void DeviceContext::FillRegion(const Region& region, ColorRef brush, Rop2 rop) {
  const uint8_t b[3] = {BlueOf(brush), GreenOf(brush), RedOf(brush)};
  for (const Region::Row& row : region.rows()) {
    if (row.y < 0 || row.y >= surface_.height()) continue;
    const std::vector<Region::Span>* clipRow = nullptr;
    if (clip_) {
      clipRow = clip_->RowAt(row.y);
      // A row the clip does not have cannot show anything, so it is skipped before any pixel is
      // looked at.
      if (clipRow == nullptr) continue;
    }
    uint8_t* line = surface_.RowFromTop(row.y);
    for (const Region::Span& s : row.spans) {
      const int32_t from = std::max(s.left, 0), to = std::min(s.right, surface_.width());
      for (int32_t x = from; x < to; ++x) {
        if (clipRow != nullptr && !clip_->Contains(x, row.y)) continue;
        uint8_t* p = line + static_cast<size_t>(x) * 3;
        // Everything but MaskPen is treated as a plain copy here.
        for (int i = 0; i < 3; ++i) p[i] = rop == Rop2::MaskPen ? (p[i] & b[i]) : b[i];
      }
    }
  }
}

void DeviceContext::FrameRegion(const Region& region, ColorRef brush) {
  for (const Region::Row& row : region.rows()) {
    if (row.y < 0 || row.y >= surface_.height()) continue;
    for (const Region::Span& s : row.spans) {
      // Only the loop is cut to the surface; the edge test below uses the span's real ends. A
      // region running off the surface therefore gets no false frame line along the surface's
      // border.
      const int32_t from = std::max(s.left, 0), to = std::min(s.right, surface_.width());
      for (int32_t x = from; x < to; ++x) {
        // Inside a span the left and right neighbours belong, except at its ends.
        const bool edge = x == s.left || x + 1 == s.right || !region.Contains(x, row.y - 1) ||
                          !region.Contains(x, row.y + 1);
        if (edge) Plot(x, row.y, brush);
      }
    }
  }
}

void DeviceContext::GradientBands(const Rect& r, ColorRef from, ColorRef to) {
  const int64_t width = r.width();
  if (width <= 0 || r.height() <= 0) return;
  for (int64_t t = 0; t < 64; ++t) {
    // Each band starts where the previous one ended, so bands neither overlap nor leave gaps. In a
    // rectangle 10 wide, band 5 covers 0 to 0 and is skipped, while band 6 covers 0 to 1 and
    // paints the first column.
    const int64_t x0 = r.left + t * width / 64, x1 = r.left + (t + 1) * width / 64;
    if (x1 <= x0) continue;
    auto mix = [t](uint8_t a, uint8_t b) {
      // The weights add up to 64, so the result stays within a byte. Band 0 is exactly `from`, but
      // band 63 stops just short of `to`: from 0 to 255 it gives 255 x 63 >> 6 = 251.
      return static_cast<uint8_t>((int64_t{a} * (64 - t) + int64_t{b} * t) >> 6);
    };
    FillRect(Rect{static_cast<int32_t>(x0), r.top, static_cast<int32_t>(x1), r.bottom},
             Rgb(mix(RedOf(from), RedOf(to)), mix(GreenOf(from), GreenOf(to)),
                 mix(BlueOf(from), BlueOf(to))));
  }
}

void DeviceContext::FillRect(const Rect& r, ColorRef colour) { PatBlt(r, colour, Rop::PatCopy); }

void DeviceContext::PatBlt(const Rect& r, ColorRef brush, Rop rop) {
  if (rop != Rop::PatCopy && rop != Rop::PatInvert) return;
  ClipGuard guard(*this, r);
  Rect c = Clip(r, surface_);
  const uint8_t b[3] = {BlueOf(brush), GreenOf(brush), RedOf(brush)};
  for (int32_t y = c.top; y < c.bottom; ++y) {
    uint8_t* p = surface_.RowFromTop(y) + static_cast<size_t>(c.left) * 3;
    for (int32_t x = c.left; x < c.right; ++x, p += 3) {
      for (int i = 0; i < 3; ++i)
        p[i] = rop == Rop::PatInvert ? static_cast<uint8_t>(p[i] ^ b[i]) : b[i];
    }
  }
}

PatternBits PatternBits::Of(const PatternBrush& brush) {
  PatternBits bits;
  for (size_t row = 0; row < 8; ++row) {
    for (size_t i = 0; i < 16; ++i) {
      // Bit 7 is the leftmost pixel, and i & 7 repeats the eight pixels for the second half of the
      // row. Row 0xAA thus puts `one` at even positions and `zero` at odd ones.
      ColorRef colour = ((brush.rows[row] >> (7 - (i & 7))) & 1) != 0 ? brush.one : brush.zero;
      bits.rows[row][3 * i] = BlueOf(colour);
      bits.rows[row][3 * i + 1] = GreenOf(colour);
      bits.rows[row][3 * i + 2] = RedOf(colour);
    }
  }
  return bits;
}

void DeviceContext::PatBlt(const Rect& r, const PatternBrush& brush, Rop rop) {
  PatBlt(r, PatternBits::Of(brush), rop);
}

void DeviceContext::PatBlt(const Rect& r, const PatternBits& pattern, Rop rop) {
  if (rop != Rop::PatCopy && rop != Rop::PatInvert) return;
  Rect c = Clip(r, surface_);
  if (c.empty()) return;
  const auto bytes = static_cast<size_t>(c.right - c.left) * 3;
  // The pattern is indexed by surface coordinates, not by the rectangle's corner, so neighbouring
  // rectangles join without a seam. A left edge of 5 gives phase 15 and runs read bytes 15 to 38;
  // the largest phase, 21, ends at byte 44, still inside the 48 stored.
  const size_t phase = static_cast<size_t>(c.left & 7) * 3;
  const size_t stride = surface_.stride();
  // Rows from the top go down in memory: the surface is stored bottom-up.
  uint8_t* line = surface_.RowFromTop(c.top) + static_cast<size_t>(c.left) * 3;
  for (int32_t y = c.top; y < c.bottom; ++y, line -= stride) {
    const uint8_t* pat = pattern.rows[static_cast<size_t>(y & 7)].data() + phase;
    // Whole runs of eight pixels, then the rest.
    size_t i = 0;
    if (rop == Rop::PatInvert) {
      uint64_t words[3];
      // memcpy is used because a row pointer at an arbitrary pixel need not be aligned for 64-bit
      // access. XOR works bit by bit, so byte order does not matter.
      std::memcpy(words, pat, sizeof words);
      for (; i + 24 <= bytes; i += 24) {
        uint64_t d[3];
        std::memcpy(d, line + i, sizeof d);
        d[0] ^= words[0];
        d[1] ^= words[1];
        d[2] ^= words[2];
        std::memcpy(line + i, d, sizeof d);
      }
      for (size_t k = 0; i < bytes; ++i, ++k) line[i] ^= pat[k];
    } else {
      for (; i + 24 <= bytes; i += 24) std::memcpy(line + i, pat, 24);
      std::memcpy(line + i, pat, bytes - i);
    }
  }
}

void DeviceContext::BitBlt(const Rect& dst, const DibView& src, int32_t sx, int32_t sy, Rop rop) {
  if (dst.empty()) return;
  // Source and target sizes are equal, so each span is one pixel long and StretchBlt merges
  // nothing. A source rectangle reaching outside the bitmap draws nothing at all.
  StretchBlt(
      dst, src,
      Rect{sx, sy, static_cast<int32_t>(sx + dst.width()), static_cast<int32_t>(sy + dst.height())},
      rop);
}

void DeviceContext::StretchBltHalftone(const Rect& dst, const DibView& src, const Rect& srcRect) {
  if (dst.empty() || !src.valid() || srcRect.empty() || !Inside(srcRect, src)) return;
  Rect c = Clip(dst, surface_);
  if (c.empty()) return;
  ClipGuard guard(*this, c);
  // Both span lists are indexed from the clipped corner, which is why the row lookup subtracts
  // c.top.
  std::vector<Span> cols =
      Spans(dst.width(), srcRect.width(), srcRect.left, c.left, c.right, dst.left);
  std::vector<Span> rows =
      Spans(dst.height(), srcRect.height(), srcRect.top, c.top, c.bottom, dst.top);
  for (int32_t y = c.top; y < c.bottom; ++y) {
    const Span& rs = rows[static_cast<size_t>(y - c.top)];
    uint8_t* d = surface_.RowFromTop(y) + static_cast<size_t>(c.left) * 3;
    for (const Span& cs : cols) {
      uint64_t sum[3] = {0, 0, 0};
      for (int32_t r = rs.first; r < rs.last; ++r) {
        const uint8_t* s = src.RowFromTop(r) + static_cast<size_t>(cs.first) * 3;
        for (int32_t k = cs.first; k < cs.last; ++k, s += 3) {
          sum[0] += s[0];
          sum[1] += s[1];
          sum[2] += s[2];
        }
      }
      const uint64_t count =
          static_cast<uint64_t>(rs.last - rs.first) * static_cast<uint64_t>(cs.last - cs.first);
      // Adding half the count rounds to nearest: values 2 and 3 give (5 + 1) / 2 = 3. When both
      // sides are enlarged the count is 1 and the pixel is copied unchanged.
      for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
      d += 3;
    }
  }
}

void DeviceContext::StretchBlt(const Rect& dst, const DibView& src, const Rect& srcRect, Rop rop) {
  if (rop != Rop::SrcCopy && rop != Rop::SrcAnd) return;
  if (dst.empty() || !src.valid() || !Inside(srcRect, src)) return;
  Rect c = Clip(dst, surface_);
  if (c.empty()) return;
  ClipGuard guard(*this, c);
  std::vector<Span> cols =
      Spans(dst.width(), srcRect.width(), srcRect.left, c.left, c.right, dst.left);
  std::vector<Span> rows =
      Spans(dst.height(), srcRect.height(), srcRect.top, c.top, c.bottom, dst.top);
  // Shrinking is decided per axis: a target may merge columns while its rows are repeated, or the
  // other way round.
  bool shrinksX = srcRect.width() > dst.width();
  // The AND of the source rows of one target row, over the columns in use.
  int32_t colFirst = cols.front().first;
  int32_t colLast = cols.back().last;
  // Holds only the source columns that the visible target needs, so later offsets into it or into
  // a source row are relative to colFirst. The clipped target is not empty here, so front() and
  // back() exist.
  std::vector<uint8_t> merged(static_cast<size_t>(colLast - colFirst) * 3);
  for (int32_t y = c.top; y < c.bottom; ++y) {
    const Span& rs = rows[static_cast<size_t>(y - c.top)];
    const uint8_t* line = src.RowFromTop(rs.first) + static_cast<size_t>(colFirst) * 3;
    // Rows are ANDed first and columns afterwards, which gives the same result as ANDing the whole
    // source block but handles each row only once. With a single source row, `line` keeps pointing
    // straight into the bitmap and no copy is made.
    if (rs.last - rs.first > 1) {
      std::copy(line, line + merged.size(), merged.begin());
      for (int32_t r = rs.first + 1; r < rs.last; ++r) {
        const uint8_t* more = src.RowFromTop(r) + static_cast<size_t>(colFirst) * 3;
        for (size_t i = 0; i < merged.size(); ++i) merged[i] &= more[i];
      }
      line = merged.data();
    }
    uint8_t* d = surface_.RowFromTop(y) + static_cast<size_t>(c.left) * 3;
    for (const Span& cs : cols) {
      const uint8_t* s = line + static_cast<size_t>(cs.first - colFirst) * 3;
      if (shrinksX && cs.last - cs.first > 1) {
        // The columns are gathered in a local pixel because `line` may point into the source
        // bitmap, which must not be changed.
        uint8_t px[3] = {s[0], s[1], s[2]};
        for (int32_t k = 1; k < cs.last - cs.first; ++k) {
          px[0] &= s[3 * k];
          px[1] &= s[3 * k + 1];
          px[2] &= s[3 * k + 2];
        }
        Put(d, px, rop);
      } else {
        Put(d, s, rop);
      }
      d += 3;
    }
  }
}

void DeviceContext::TransparentBlt(const Rect& dst, const DibView& src, const Rect& srcRect,
                                   ColorRef transparent) {
  if (dst.empty() || !src.valid() || !Inside(srcRect, src)) return;
  Rect c = Clip(dst, surface_);
  if (c.empty()) return;
  ClipGuard guard(*this, c);
  // One source column per target column even when shrinking: merging pixels would create colours
  // that no longer match the transparent one. With a target 100 wide starting at -10 and a source
  // 50 wide starting at 0, target x = 0 takes column 10 x 50 / 100 = 5.
  std::vector<int32_t> cols;
  cols.reserve(static_cast<size_t>(c.right - c.left));
  for (int32_t x = c.left; x < c.right; ++x)
    cols.push_back(static_cast<int32_t>(srcRect.left +
                                        (int64_t{x} - dst.left) * srcRect.width() / dst.width()));
  // Pixels compared as one 24-bit value in stored byte order (blue, green, red).
  const uint32_t key = uint32_t{BlueOf(transparent)} | uint32_t{GreenOf(transparent)} << 8 |
                       uint32_t{RedOf(transparent)} << 16;
  // Looks at the width only; rows may still be stretched, since the source row is worked out
  // separately for each target row.
  const bool oneToOne = srcRect.width() == dst.width();
  const bool whiteKey = key == 0xFFFFFF;
  for (int32_t y = c.top; y < c.bottom; ++y) {
    auto sy = static_cast<int32_t>(srcRect.top +
                                   (int64_t{y} - dst.top) * srcRect.height() / dst.height());
    const uint8_t* line = src.RowFromTop(sy);
    uint8_t* d = surface_.RowFromTop(y) + static_cast<size_t>(c.left) * 3;
    if (oneToOne) {
      // Columns map one to one: skip white stretches eight pixels at a time.
      const uint8_t* s = line + static_cast<size_t>(cols.front()) * 3;
      const size_t n = cols.size();
      for (size_t i = 0; i < n;) {
        // Eight pixels are exactly 24 bytes, and the bound keeps the three reads within the row.
        // The shortcut works for white because all its bytes are 0xFF, so the AND is all ones only
        // if all eight pixels are white. Otherwise one pixel is handled and the test is tried
        // again from the next.
        if (whiteKey && i + 8 <= n) {
          uint64_t a, b, e;
          std::memcpy(&a, s + i * 3, 8);
          std::memcpy(&b, s + i * 3 + 8, 8);
          std::memcpy(&e, s + i * 3 + 16, 8);
          if ((a & b & e) == ~uint64_t{0}) {
            i += 8;
            continue;
          }
        }
        const uint8_t* p = s + i * 3;
        if ((uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) != key) {
          d[i * 3] = p[0];
          d[i * 3 + 1] = p[1];
          d[i * 3 + 2] = p[2];
        }
        ++i;
      }
      continue;
    }
    for (int32_t sx : cols) {
      const uint8_t* s = line + static_cast<size_t>(sx) * 3;
      const uint32_t px = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
      if (px != key) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      d += 3;
    }
  }
}

void DeviceContext::Line(Point a, Point b, int32_t width, ColorRef colour, Rop2 rop) {
  if (width <= 0) return;
  // Pixel centres relative to a's centre are whole numbers, so the band test
  // is exact: along the segment 0 <= c.d < |d|^2, across it
  // -width/2 <= (c x d) / |d| < width/2.
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const Wide len2 = Wide{dx} * dx + Wide{dy} * dy;
  // A line whose ends coincide has no direction and paints nothing, whatever its width.
  if (len2 == 0) return;
  // Half the width rounded up plus one spare pixel, so the box surely holds the band at any slope;
  // width 6 gives 4. The exact test below removes the surplus. Sums are made in 64 bits and
  // clamped so that ends near the integer limits do not wrap.
  const int64_t half = (width + 1) / 2 + 1;
  Rect box{
      static_cast<int32_t>(std::clamp<int64_t>(std::min(a.x, b.x) - half, INT32_MIN, INT32_MAX)),
      static_cast<int32_t>(std::clamp<int64_t>(std::min(a.y, b.y) - half, INT32_MIN, INT32_MAX)),
      static_cast<int32_t>(
          std::clamp<int64_t>(int64_t{std::max(a.x, b.x)} + half, INT32_MIN, INT32_MAX)),
      static_cast<int32_t>(
          std::clamp<int64_t>(int64_t{std::max(a.y, b.y)} + half, INT32_MIN, INT32_MAX))};
  Rect c = Clip(box, surface_);
  ClipGuard guard(*this, c);
  // The distance test is squared and multiplied out to avoid a root and a division: 2 x |cross|
  // against width x |d| becomes cross2^2 against width^2 x |d|^2.
  const Wide w2len2 = Wide{width} * width * len2;
  const uint8_t pen[3] = {BlueOf(colour), GreenOf(colour), RedOf(colour)};
  for (int32_t y = c.top; y < c.bottom; ++y) {
    uint8_t* p = surface_.RowFromTop(y) + static_cast<size_t>(c.left) * 3;
    for (int32_t x = c.left; x < c.right; ++x, p += 3) {
      const int64_t cx = int64_t{x} - a.x, cy = int64_t{y} - a.y;
      const Wide along = Wide{cx} * dx + Wide{cy} * dy;
      // Leaving out the far end means two segments in line that share a point do not both paint
      // it, which matters for NotXorPen, where painting twice restores the old pixel.
      if (along < 0 || along >= len2) continue;
      const Wide cross2 = 2 * (Wide{cy} * dx - Wide{cx} * dy);  // 2 x perpendicular x |d|
      const Wide sq = cross2 * cross2;
      // One border of the band belongs to it and the other does not, so an even width covers
      // exactly that many rows. For width 6 drawn left to right, cy = 3 gives equality on the
      // positive side and is dropped, while cy = -3 is kept: rows -3 to 2.
      if (cross2 >= 0 ? sq >= w2len2 : sq > w2len2) continue;
      for (int i = 0; i < 3; ++i) {
        switch (rop) {
          case Rop2::CopyPen:
            p[i] = pen[i];
            break;
          case Rop2::MaskPen:
            p[i] &= pen[i];
            break;
          case Rop2::NotXorPen:
            p[i] = static_cast<uint8_t>(~(p[i] ^ pen[i]));
            break;
        }
      }
    }
  }
}

}  // namespace velumar::gdi
