/*
 * Inverts the bars and cross of a drag frame on a device context, one piece at a time.
 */
#include "control/interact/drag_frame.h"

#include <cstdint>

namespace velumar::control::interact {

namespace {

// Sums each edge in 64 bits before clamping it, so coordinates near the limits cannot wrap: for rt
// = INT32_MAX the bar at rt + 2 shrinks to zero width.
gdi::Rect Piece(int64_t x, int64_t y, int64_t w, int64_t h) {
  auto clamp = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  return gdi::Rect{clamp(x), clamp(y), clamp(x + w), clamp(y + h)};
}

}  // namespace

void DrawDragFrame(gdi::DeviceContext& dc, const gdi::Rect& r, const gdi::PatternBrush& brush) {
  const int64_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  const int64_t cx = (l + rt) / 2, cy = (t + b) / 2;
  const gdi::Rect pieces[] = {
      Piece(l, t, 3, b - t),          Piece(l + 2, t, rt - l - 2, 3), Piece(l, b, rt - l + 3, 3),
      Piece(rt + 2, t, 3, b - t + 2), Piece(cx - 10, cy, 20, 1),      Piece(cx, cy - 10, 1, 20),
  };
  const gdi::PatternBits bits = gdi::PatternBits::Of(brush);
  for (const gdi::Rect& piece : pieces) dc.PatBlt(piece, bits, gdi::Rop::PatInvert);
}

}  // namespace velumar::control::interact
