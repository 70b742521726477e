// The frame a holder draws on the screen while it is dragged: four bars and a
// centre cross inverted with the checkerboard brush, so drawing the same
// frame twice restores the screen.
#pragma once
#include "platform/gdi/device_context.h"

namespace velumar::control::interact {

// Inverts, with `brush`, the frame of rectangle r (right and bottom as the
// rectangle gives them): the bars (l, t, 3, b - t), (l + 2, t, r - l - 2, 3),
// (l, b, r - l + 3, 3) and (r + 2, t, 3, b - t + 2), then the cross
// (cx - 10, cy, 20, 1) and (cx, cy - 10, 1, 20) at the rectangle's centre.
// A pixel in an even number of the pieces is left as it was.
void DrawDragFrame(gdi::DeviceContext& dc, const gdi::Rect& r,
                   const gdi::PatternBrush& brush = gdi::kCheckerBrush);

}  // namespace velumar::control::interact
