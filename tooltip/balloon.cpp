/*
 * Turns a tooltip text and an anchor point into a finished picture of a balloon with its shape and
 * screen position. MakeBalloon runs the whole path: it measures the text, has the size and
 * placement worked out, builds the outline in window coordinates and then paints. One MarkupLines
 * object goes through the measure pass and then the draw pass, so that order matters. The
 * direction chosen in Place must reach both BalloonRegion and PaintBalloon, since it decides on
 * which side the pointer takes space from the body and the text.
 */
#include "tooltip/balloon.h"

#include <algorithm>

#include "platform/builtin_settings.h"

namespace velumar::tooltip {

namespace {

// Positions are computed in 64 bits so that sums near the int32 limits do not overflow. The result
// is clamped here instead of wrapping to the opposite side of the screen.
int32_t At(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Direction works as two bits: bit 0 set means right, bit 1 set means down. Place relies on this
// when it flips one axis with an exclusive or.
bool OpensLeft(int32_t direction) { return direction == 0 || direction == 2; }
bool OpensUp(int32_t direction) { return direction == 0 || direction == 1; }

// The squared distance from p to the rectangle (0 inside).
int64_t Distance2(gdi::Point p, const gdi::Rect& r) {
  // Right and bottom lie just outside the rectangle, hence the added 1: with right = 100, x = 100
  // is at distance 1, just as x = left - 1 is on the other side.
  const int64_t dx = p.x < r.left     ? int64_t{r.left} - p.x
                     : p.x >= r.right ? int64_t{p.x} - r.right + 1
                                      : 0;
  const int64_t dy = p.y < r.top       ? int64_t{r.top} - p.y
                     : p.y >= r.bottom ? int64_t{p.y} - r.bottom + 1
                                       : 0;
  return dx * dx + dy * dy;
}

}  // namespace

// A block of 100 x 20 gives 128 x 64.
BalloonSize SizeForBlock(BlockSize block) {
  return BalloonSize{block.width + kShadow + 2 * kMargin,
                     block.height + kAnchorHeight + 2 * kMargin + kShadow};
}

Placement Place(gdi::Point anchor, BalloonSize size, const gdi::Rect& monitor) {
  int32_t direction = 0;
  int64_t left = 0, right = 0, top = 0, bottom = 0;
  auto horizontal = [&] {
    if (OpensLeft(direction)) {
      // The side reaches kAnchorOffset past the anchor, so the pointer sits that far in from it,
      // but stops at the monitor's edge.
      right = std::min<int64_t>(int64_t{anchor.x} + kAnchorOffset, monitor.right);
      left = right - size.width;
    } else {
      left = std::max<int64_t>(int64_t{anchor.x} - kAnchorOffset, monitor.left);
      right = left + size.width;
    }
    return left >= monitor.left && right <= monitor.right;
  };
  auto vertical = [&] {
    if (OpensUp(direction)) {
      bottom = anchor.y;
      top = bottom - size.height;
    } else {
      top = anchor.y;
      bottom = top + size.height;
    }
    return top >= monitor.top && bottom <= monitor.bottom;
  };
  // Each axis is flipped at most once, and the second result is kept untested, so a balloon that
  // fits on neither side stays flipped. On a monitor from 0 to 1920 with x = 50 and width 128,
  // opening left gives -62 to 66, so it flips to 34 to 162.
  if (!horizontal()) {
    direction ^= 1;  // 0 <-> 1, 2 <-> 3
    horizontal();
  }
  if (!vertical()) {
    direction ^= 2;  // 0 <-> 2, 1 <-> 3
    vertical();
  }
  // The body is kShadow narrower than the balloon. Moving a left-opening one by that much puts the
  // body's right side back where horizontal placed it. The fit tests have already run on the
  // unshifted rectangle.
  if (OpensLeft(direction)) {
    left += kShadow;
    right += kShadow;
    top += kShadow;
    bottom += kShadow;
  }
  return Placement{gdi::Rect{At(left), At(top), At(right), At(bottom)}, direction};
}

gdi::Rect MonitorFor(gdi::Point p, const std::vector<gdi::Rect>& monitors) {
  const gdi::Rect* best = nullptr;
  int64_t bestDistance = 0;
  for (const gdi::Rect& m : monitors) {
    // An empty rectangle holds no point but would still yield a distance and could win.
    if (m.empty()) continue;
    const int64_t d = Distance2(p, m);
    if (best == nullptr || d < bestDistance) {
      best = &m;
      bestDistance = d;
    }
  }
  return best != nullptr ? *best : gdi::Rect{};
}

gdi::Region BalloonRegion(int32_t bodyWidth, int32_t bodyHeight, gdi::Point anchor,
                          int32_t direction) {
  gdi::Rect body{0, 0, bodyWidth, bodyHeight};
  int32_t baseY = 0;
  // The pointer's strip is cut from the side facing the anchor, and baseY is where the triangle
  // meets the body.
  if (OpensUp(direction)) {
    body.bottom -= kAnchorHeight;
    baseY = body.bottom;
  } else {
    body.top += kAnchorHeight;
    baseY = body.top;
  }
  gdi::Region round = gdi::Region::RoundRect(body.left, body.top, body.right + 1, body.bottom + 1,
                                             kCorner, kCorner);
  int32_t first = 0, second = 0;
  if (OpensLeft(direction)) {
    // With a body 124 wide the base runs from 96 to 108. Without clamping in Place the anchor is
    // also at 108, so that edge of the pointer is vertical.
    first = body.right - kAnchorOffset - kAnchorWidth;
    second = body.right - kAnchorOffset;
  } else {
    first = body.left + kAnchorOffset;
    second = body.left + kAnchorOffset + kAnchorWidth;
  }
  return round.Union(gdi::Region::Polygon({anchor, {first, baseY}, {second, baseY}}));
}

void PaintBalloon(gdi::DeviceContext& dc, const gdi::Region& balloon, const gdi::Region& shadow,
                  int32_t direction, std::string_view gbk, MarkupLines& lines,
                  const BalloonColours& colours) {
  const settings::BuiltinSettings& s = settings::Builtin();
  gdi::Rect r{0, 0, dc.surface().width() - 1, dc.surface().height() - 1};
  // Painted before the clip is set, because part of the shadow lies outside the balloon.
  dc.FillRegion(shadow, s.tipShadowColour, gdi::Rop2::MaskPen);
  r.right -= kShadow;
  r.bottom -= kShadow;
  dc.SetClip(balloon);
  dc.GradientBands(r, colours.left, colours.right);
  // Drawn after the gradient, which would otherwise cover it.
  dc.FrameRegion(balloon, s.tipInfoTextColour);
  r.left += kMargin;
  r.top += kMargin;
  r.right -= kMargin;
  r.bottom -= kMargin;
  // Keeps the text out of the pointer's strip, on the same side as in BalloonRegion.
  if (OpensUp(direction)) {
    r.bottom -= kAnchorHeight;
  } else {
    r.top += kAnchorHeight;
  }
  RenderMarkup(dc, r, gbk, MarkupPass::Draw, lines);
  dc.ClearClip();
}

std::optional<Balloon> MakeBalloon(std::string_view gbk, gdi::Point anchor,
                                   const gdi::Rect& monitor, const BalloonColours& colours,
                                   int32_t dpi) {
  Balloon b;
  MarkupLines lines;
  {
    // The measure pass draws nothing; a one-pixel surface stands for the screen's.
    std::optional<gdi::Surface> scratch = gdi::Surface::Create(1, 1);
    if (!scratch) return std::nullopt;
    gdi::DeviceContext measure(*scratch, dpi);
    b.block = RenderMarkup(measure, gdi::Rect{0, 0, 0, 0}, gbk, MarkupPass::Measure, lines);
  }
  const BalloonSize size = SizeForBlock(b.block);
  b.placement = Place(anchor, size, monitor);
  b.windowWidth = size.width + 2;
  b.windowHeight = size.height + 2;
  // BalloonRegion works in window coordinates, so the window's origin is taken off the screen
  // point.
  const gdi::Point client{At(int64_t{anchor.x} - b.placement.rect.left),
                          At(int64_t{anchor.y} - b.placement.rect.top)};
  b.balloon =
      BalloonRegion(size.width - kShadow, size.height - kShadow, client, b.placement.direction);
  b.shadow = b.balloon;
  b.shadow.Offset(kShadow, kShadow);
  std::optional<gdi::Surface> picture =
      gdi::Surface::Create(b.windowWidth, b.windowHeight, gdi::kWhite);
  std::optional<gdi::Surface> shape =
      gdi::Surface::Create(b.windowWidth, b.windowHeight, kShapeUnpainted);
  if (!picture || !shape) return std::nullopt;
  b.picture = std::move(*picture);
  b.shape = std::move(*shape);
  // Created after the moves, so that it draws on the surface that is returned.
  gdi::DeviceContext dc(b.picture, dpi);
  PaintBalloon(dc, b.balloon, b.shadow, b.placement.direction, gbk, lines, colours);
  gdi::DeviceContext shapeDc(b.shape, dpi);
  shapeDc.FillRegion(b.shadow, kShapeShadow);
  // Filled second, so the shadow mark remains only where the balloon does not cover it.
  shapeDc.FillRegion(b.balloon, kShapeBalloon);
  return b;
}

}  // namespace velumar::tooltip
