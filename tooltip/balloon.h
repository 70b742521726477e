// The balloon window of the tooltip: its size for a text block, its place
// beside the anchor point on the monitor, its shape (a rounded body with a
// pointer triangle, and the shadow below it) and its picture.
//
// For a W x H text block the balloon is w = W + 4 + 24 by h = H + 16 + 24 + 4
// (shadow, margins, pointer) and the window shows (w + 2) x (h + 2).
// Direction 0 opens up and to the left of the point, 1 up and to the right,
// 2 down and to the left, 3 down and to the right.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"
#include "tooltip/markup.h"

namespace velumar::tooltip {

inline constexpr int32_t kCorner = 16;        // corner ellipse width and height
inline constexpr int32_t kMargin = 12;        // text margin, both axes
inline constexpr int32_t kAnchorWidth = 12;   // base of the pointer triangle
inline constexpr int32_t kAnchorOffset = 16;  // triangle's distance from the side
inline constexpr int32_t kAnchorHeight = 16;
inline constexpr int32_t kShadow = 4;  // shadow offset, both axes

// The marks of a balloon's shape picture.
inline constexpr gdi::ColorRef kShapeBalloon = 0xFFFFFF;
inline constexpr gdi::ColorRef kShapeShadow = 0x808080;  // shadow only
inline constexpr gdi::ColorRef kShapeUnpainted = 0x000000;

struct BalloonColours {
  gdi::ColorRef left = 0xFFF0F0;   // gradient at the left
  gdi::ColorRef right = 0xD8F8FA;  // gradient at the right
};

// The balloon's size (before the window's extra 2 x 2) for a text block.
struct BalloonSize {
  int32_t width = 0;
  int32_t height = 0;
};
BalloonSize SizeForBlock(BlockSize block);

struct Placement {
  gdi::Rect rect;  // the balloon's w x h on the screen
  int32_t direction = 0;
};

// Places a w x h balloon at the point on `monitor` (screen rectangle): the
// side and opening are flipped when the balloon does not fit, the fit tests
// and the clamp using the monitor's edges.
Placement Place(gdi::Point anchor, BalloonSize size, const gdi::Rect& monitor);

// The monitor holding the point, else the nearest one (the first of equals);
// an empty rectangle when there is none.
gdi::Rect MonitorFor(gdi::Point p, const std::vector<gdi::Rect>& monitors);

// The balloon region for a body of bodyWidth x bodyHeight and the anchor
// point in the window's coordinates.
gdi::Region BalloonRegion(int32_t bodyWidth, int32_t bodyHeight, gdi::Point anchor,
                          int32_t direction);

// One shown balloon: where it is and how it looks.
struct Balloon {
  BlockSize block;
  Placement placement;
  int32_t windowWidth = 0;  // as shown: w + 2
  int32_t windowHeight = 0;
  gdi::Region balloon;  // window coordinates
  gdi::Region shadow;
  gdi::Surface picture;  // painted over white
  gdi::Surface shape;    // 0xFFFFFF balloon, 0x808080 shadow only, 0x000000 unpainted
};

// Measures `gbk`, places the balloon at `anchor` on `monitor`, builds its
// regions and paints its picture and shape. Nothing when the window's
// surfaces cannot be made.
std::optional<Balloon> MakeBalloon(std::string_view gbk, gdi::Point anchor,
                                   const gdi::Rect& monitor, const BalloonColours& colours,
                                   int32_t dpi = 96);

// Paints the window: the shadow (MaskPen), the gradient and frame clipped to
// the balloon, then the text block in draw mode inside the margins.
void PaintBalloon(gdi::DeviceContext& dc, const gdi::Region& balloon, const gdi::Region& shadow,
                  int32_t direction, std::string_view gbk, MarkupLines& lines,
                  const BalloonColours& colours);

}  // namespace velumar::tooltip
