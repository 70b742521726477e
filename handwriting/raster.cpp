/*
 * Turns ink geometry into pixels. DrawSegment walks a piece of a stroke and calls StampDisc at
 * each step, and StampDisc blends the colour into the buffer's bytes. Both return false once the
 * buffer's budget runs out, which stops the walk at that disc. PressureToWidth is separate
 * arithmetic that touches no buffer.
 */
#include "handwriting/raster.h"

#include <algorithm>
#include <cmath>

namespace velumar::handwriting {

namespace {

constexpr int64_t kMinRadius = 12;  // 3/4 pixel
constexpr int64_t kRing = 8;        // half a pixel each side of the radius

// Floor division by 16 for any sign (an arithmetic shift).
int64_t FloorPixel(int64_t v) { return v >> 4; }

}  // namespace

bool PixelBuffer::valid() const {
  if (width <= 0 || height <= 0) return false;
  const size_t stride = gdi::DibStride(width);
  // Dividing avoids the product of stride and height, which could overflow where size_t is narrow.
  return bits.size() / stride >= static_cast<size_t>(height);
}

bool StampDisc(PixelBuffer& buffer, int64_t x, int64_t y, int64_t r, gdi::ColorRef colour) {
  if (!buffer.valid()) return true;
  // The minimum of 12 exceeds the ring's 8, so the inner radius stays at least 4 and its square
  // still orders distances correctly.
  const int64_t rr = std::max(r, kMinRadius);
  const int64_t outer = rr + kRing;
  const int64_t inner = rr - kRing;
  const int64_t outerSq = outer * outer;
  const int64_t innerSq = inner * inner;

  // Only pixels whose corner lies within the outer radius can change.
  const int64_t left = std::max<int64_t>(0, FloorPixel(x - outer));
  const int64_t right = std::min<int64_t>(buffer.width - 1, FloorPixel(x + outer));
  const int64_t top = std::max<int64_t>(0, FloorPixel(y - outer));
  const int64_t bottom = std::min<int64_t>(buffer.height - 1, FloorPixel(y + outer));
  uint64_t visited = 0;
  if (left <= right && top <= bottom) {
    visited = static_cast<uint64_t>(right - left + 1) * static_cast<uint64_t>(bottom - top + 1);
  }
  // Paid before the first write, so a disc is drawn whole or not at all. One that misses the
  // buffer still costs 1, which bounds long strokes outside it.
  if (buffer.budget && !buffer.budget->Take(1 + visited)) return false;
  if (visited == 0) return true;

  const uint8_t nb = gdi::BlueOf(colour), ng = gdi::GreenOf(colour), nr = gdi::RedOf(colour);
  const size_t stride = gdi::DibStride(buffer.width);
  for (int64_t j = top; j <= bottom; ++j) {
    const int64_t ddy = 16 * j - y;
    const int64_t dySq = ddy * ddy;
    if (dySq >= outerSq) continue;
    // Rows are stored bottom-up: j = 0 is the last row in memory.
    uint8_t* row = buffer.bits.data() + static_cast<size_t>(buffer.height - 1 - j) * stride;
    for (int64_t i = left; i <= right; ++i) {
      const int64_t ddx = 16 * i - x;
      const int64_t d = ddx * ddx + dySq;
      uint8_t* p = row + static_cast<size_t>(i) * 3;
      if (d < innerSq) {
        p[0] = nb;
        p[1] = ng;
        p[2] = nr;
      } else if (d < outerSq) {
        if (p[0] == nb && p[1] == ng && p[2] == nr) continue;
        const double rest = static_cast<double>(rr) - std::sqrt(static_cast<double>(d));
        // The share of new colour in sixteenths falls from 6 at the inner radius to 0 at the outer
        // one. Exactly on the radius, rest is 0, so e = (8 + 2) / 3 = 3 and the old pixel keeps
        // 13/16.
        int32_t e = static_cast<int32_t>(std::trunc(rest + 8.0));
        e = (e + 2) / 3;
        const int32_t keep = 16 - e;
        p[0] = static_cast<uint8_t>((p[0] * keep + nb * e) >> 4);
        p[1] = static_cast<uint8_t>((p[1] * keep + ng * e) >> 4);
        p[2] = static_cast<uint8_t>((p[2] * keep + nr * e) >> 4);
      }
    }
  }
  return true;
}

bool DrawSegment(PixelBuffer& buffer, gdi::ColorRef colour, int64_t x0, int64_t y0, int64_t r0,
                 int64_t x1, int64_t y1, int64_t r1) {
  const int64_t dx = x1 - x0;
  const int64_t dy = y1 - y0;
  if (std::abs(dx) < 16 && std::abs(dy) < 16) return StampDisc(buffer, x1, y1, r1, colour);

  const int64_t m = std::max(std::min(r0, r1), kMinRadius);
  const bool alongX = std::abs(dx) >= std::abs(dy);
  const int64_t majorDelta = alongX ? dx : dy;
  const int64_t minorDelta = alongX ? dy : dx;
  // A move of at most a third of the smaller radius would almost repeat the previous disc, so one
  // at the end is enough.
  if (3 * std::abs(majorDelta) <= m) return StampDisc(buffer, x1, y1, r1, colour);

  int64_t step = m / 3;
  // Whole pixels, at least one: m = 100 gives 33, cut to 32; m = 12 gives 4, raised to 16.
  step = step < 16 ? 16 : step - step % 16;
  if (majorDelta < 0) step = -step;

  // Minor coordinate and radius advance in 1/256 pixel.
  const int64_t minorIncrement = (minorDelta * step * 16) / majorDelta;
  const int64_t radiusIncrement = ((r1 - r0) * step * 16) / majorDelta;
  int64_t major = alongX ? x0 : y0;
  const int64_t end = alongX ? x1 : y1;
  int64_t minor = (alongX ? y0 : x0) * 16;
  int64_t radius = r0 * 16;
  // The start is stamped and the end is not, so a following segment that starts there does not
  // stamp the joint twice.
  while (step > 0 ? major < end : major > end) {
    const int64_t at = minor >> 4;
    const bool more = alongX ? StampDisc(buffer, major, at, radius >> 4, colour)
                             : StampDisc(buffer, at, major, radius >> 4, colour);
    if (!more) return false;
    major += step;
    minor += minorIncrement;
    radius += radiusIncrement;
  }
  return true;
}

int32_t PressureToWidth(int32_t pressure, int32_t level, int32_t penWidth, bool penDown) {
  const int64_t p = std::clamp(pressure, 0, 1024);
  const int64_t w = penWidth;
  int64_t width = 0;
  if (p == 0 || level == 0) {
    width = penDown ? 1 : w;
  } else if (level == 11) {
    // Level 11 is linear and rounded to nearest: width 10 at pressure 512 gives 5.
    width = (w * p + 512) >> 10;
  } else {
    const int64_t k = 11 - std::clamp(level, 1, 10);
    // Full pressure gives back the pen width at any level: t becomes 1024 * w * (w - 1), the root
    // w - 0.5, and the sum w + 0.5 truncates to w. Width 10 at level 5 and pressure 512 gives 7.
    const int64_t t = (((w - 1) * k * w + 2) * p - 2048) / k;
    if (t <= 0) {
      width = 1;
    } else {
      width = static_cast<int64_t>(
          std::trunc(std::sqrt(static_cast<double>(t) * 0.0009765625 + 0.25) + 1.0));
    }
  }
  if (width <= 0) width = 1;
  return static_cast<int32_t>(std::min<int64_t>(width, UINT16_MAX));
}

}  // namespace velumar::handwriting
