/*
 * Pure arithmetic on rectangles and points: nothing here touches a window or keeps state, apart
 * from the wheel step, which updates its own transform. Both result rectangles start from an
 * inverted rectangle, widen it to the ink bounds and then add margins edge by edge. Popup
 * placement first probes for a monitor, then fits and centres the window on it. Sums that could
 * leave the 32-bit range are mostly done in 64 bits and clamped at the end.
 */
#include "handwriting/pad_geometry.h"

#include <algorithm>
#include <cctype>

namespace velumar::handwriting {

namespace {

// Division rounding towards minus infinity (b > 0).
int64_t FloorDiv(int64_t a, int64_t b) {
  // The built-in division truncates towards zero, so a negative inexact quotient needs one less:
  // -1 / 128 gives 0 and becomes -1. Without this, points left of or above the centre would round
  // differently from those on the other side.
  int64_t q = a / b;
  if ((a % b) != 0 && (a < 0)) --q;
  return q;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

constexpr int32_t kWheelDeadZone = 29;
constexpr int32_t kResultMargin = 20;
constexpr int32_t kPadInset = 22;
constexpr int32_t kPadEdge = 2;

// Right and bottom are exclusive, so a point on the border of two adjoining monitors belongs to
// just one of them.
bool Contains(const gdi::Rect& r, gdi::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Widens the starting rectangle to the visible ink's bounds; false when an
// ink has no visible point.
bool WidenToInk(AreaRect& r, const std::optional<InkRect>& bounds, bool hasInk) {
  // Without ink the inverted starting rectangle stays as it is, and the caller's left >= right
  // test then normally yields no result.
  if (!hasInk) return true;
  if (!bounds) return false;
  r.left = std::min(r.left, bounds->left);
  r.top = std::min(r.top, bounds->top);
  r.right = std::max(r.right, bounds->right);
  r.bottom = std::max(r.bottom, bounds->bottom);
  return true;
}

}  // namespace

ViewTransform ViewTransform::Centred(gdi::Point virtualSize) {
  const gdi::Point middle{(virtualSize.x + 1) / 2, (virtualSize.y + 1) / 2};
  return ViewTransform{kZoomIdentity, middle, middle};
}

gdi::Point ViewTransform::ToView(gdi::Point c) const {
  // >> of a negative value is arithmetic: floor division by 128.
  auto axis = [&](int32_t cv, int32_t cc, int32_t vc) {
    // Adding 64 rounds to the nearest pixel, halves upwards. At zoom 192 an offset of 3 gives 640
    // / 128 = 5, and -3 gives -512 / 128 = -4.
    return Clamp32(FloorDiv((int64_t{cv} - cc) * zoom + 64, 128) + vc);
  };
  return {axis(c.x, canvasCentre.x, viewCentre.x), axis(c.y, canvasCentre.y, viewCentre.y)};
}

gdi::Point ViewTransform::ToCanvas(gdi::Point v) const {
  // Keeps the divisor positive, as FloorDiv requires.
  const int64_t z = std::max(zoom, 1);
  auto axis = [&](int32_t vv, int32_t vc, int32_t cc) {
    // Inverse of the ToView example: at zoom 192 an offset of 5 gives 736 / 192, floored to 3, and
    // -4 gives -416 / 192, floored to -3.
    return Clamp32(FloorDiv((int64_t{vv} - vc) * 128 + (z + 1) / 2, z) + cc);
  };
  return {axis(v.x, viewCentre.x, canvasCentre.x), axis(v.y, viewCentre.y, canvasCentre.y)};
}

bool ViewTransform::Wheel(gdi::Point cursor, int32_t delta) {
  if (delta >= -kWheelDeadZone && delta <= kWheelDeadZone) return false;
  // The copy keeps the old zoom and centres, which ToCanvas needs after zoom has changed.
  const ViewTransform before = *this;
  // About an eighth of the current zoom, held between 4 and 48: 128 goes up by 16 to 144, but 144
  // goes down by 18 to 126, so opposite wheel steps need not cancel out.
  const int32_t step = zoom >= 392 ? 48 : zoom >= 32 ? (zoom >> 3) : 4;
  if (delta < 0) {
    if (zoom <= kZoomMin) return false;
    zoom = std::max(zoom - step, kZoomMin);
  } else {
    if (zoom >= kZoomMax) return false;
    zoom = std::min(zoom + step, kZoomMax);
  }
  // The point under the cursor, mapped with the old zoom, stays there.
  canvasCentre = before.ToCanvas(cursor);
  // With both centres on the same spot, ToView maps that canvas point exactly to the cursor at any
  // zoom, because the offset is zero and 64 / 128 floors to 0.
  viewCentre = cursor;
  return true;
}

std::optional<AreaRect> PadResultRect(const AreaRect& area, const std::optional<InkRect>& bounds,
                                      bool hasInk) {
  const int32_t L = area.left, T = area.top, R = area.right, B = area.bottom;
  // Left and right are swapped on purpose, as are top and bottom, so that min and max against the
  // ink bounds pull each edge to the ink.
  AreaRect r{R - kPadInset, B - kPadInset, L + kPadInset, T + kPadInset};
  if (!WidenToInk(r, bounds, hasInk) || r.left >= r.right) return std::nullopt;
  // The margin and the edge limit meet without a jump. In an area from 0 to 200, ink ending at 177
  // gives 197, while 178 or more gives 198.
  r.right = r.right < R - kPadInset ? r.right + kResultMargin : R - kPadEdge;
  r.bottom = r.bottom < B - kPadInset ? r.bottom + kResultMargin : B - kPadEdge;
  r.left = r.left > L + kPadInset ? r.left - kResultMargin : L + kPadEdge;
  r.top = r.top > T + kPadInset ? r.top - kResultMargin : T + kPadEdge;
  return r;
}

std::optional<AreaRect> DialogResultRect(int32_t width, int32_t height,
                                         const std::optional<InkRect>& bounds, bool hasInk) {
  // Inverted like the pad's start, but spanning the whole canvas without an inset.
  AreaRect r{width - 1, height - 1, 0, 0};
  if (!WidenToInk(r, bounds, hasInk) || r.left >= r.right) return std::nullopt;
  // With a width of 800, a right edge of 779 becomes 799 and 780 becomes 800. On the left, 21
  // becomes 1 and 20 becomes 0.
  r.right = r.right < width - kResultMargin ? r.right + kResultMargin : width;
  r.bottom = r.bottom < height - kResultMargin ? r.bottom + kResultMargin : height;
  r.left = r.left <= kResultMargin ? 0 : r.left - kResultMargin;
  r.top = r.top <= kResultMargin ? 0 : r.top - kResultMargin;
  return r;
}

AreaRect ScaleAboutTopLeft(const AreaRect& r, int32_t percent) {
  AreaRect out = r;
  // Adding 99 rounds up, so a side of 10 at 25 percent becomes 3, and a positive side never
  // shrinks to 0 at a positive percentage.
  out.right = Clamp32(r.left + (r.width() * percent + 99) / 100);
  out.bottom = Clamp32(r.top + (r.height() * percent + 99) / 100);
  return out;
}

gdi::Point PopupDisplaySize(int32_t w, int32_t h, int32_t predefinedW, int32_t predefinedH,
                            int32_t pageMode) {
  // A predefined size takes precedence: even when the seal already fits and stays unchanged,
  // pageMode is not consulted.
  if (predefinedW != 0 && predefinedH != 0 && w > 0 && h > 0) {
    // The smaller ratio keeps the proportions and fits both sides: 300 x 100 into 150 x 80 uses
    // 0.5 and gives 150 x 50.
    const double c = std::min(static_cast<double>(predefinedW) / w,
                              static_cast<double>(predefinedH) / h);
    if (c >= 1) return {w, h};
    return {static_cast<int32_t>(c * w + 0.5), static_cast<int32_t>(c * h + 0.5)};
  }
  // The minimum side of 6 keeps the truncated result above zero: 6 at 25 percent is 1.
  if (pageMode >= 25 && pageMode < 400 && w >= 6 && h >= 6)
    return {Clamp32(int64_t{w} * pageMode / 100), Clamp32(int64_t{h} * pageMode / 100)};
  return {w, h};
}

std::optional<gdi::Rect> MonitorAt(const std::vector<gdi::Rect>& monitors, gdi::Point at) {
  for (const gdi::Rect& m : monitors)
    if (Contains(m, at)) return m;
  return std::nullopt;
}

std::optional<gdi::Rect> ProbePopupMonitor(const std::vector<gdi::Rect>& monitors,
                                           gdi::Point primarySize, gdi::Point virtualSize) {
  const int32_t cx = primarySize.x, cy = primarySize.y, vx = virtualSize.x, vy = virtualSize.y;
  // A second monitor to the right of the primary first, the monitor at the
  // desktop's bottom-right corner last.
  const gdi::Point probes[] = {{cx + 1, cy / 2}, {cx + 1, 1},      {cx + 1, vy - 1},
                               {cx + 1, -1},     {cx + 1, cy + 1}, {-1, cy / 2},
                               {cx / 2, -1},     {cx / 2, cy + 1}, {vx - 1, vy - 1}};
  // Order decides between several monitors. With a lone 1920 x 1080 monitor at the origin, the
  // first eight points miss and only the last, (1919, 1079), hits it.
  for (gdi::Point p : probes)
    if (std::optional<gdi::Rect> m = MonitorAt(monitors, p)) return m;
  return std::nullopt;
}

PopupPlacement PlacePopup(int32_t requestedWidth, int32_t requestedHeight,
                          const std::vector<gdi::Rect>& monitors, size_t primary,
                          const gdi::Rect& virtualScreen, gdi::Point storedPosition) {
  constexpr int32_t kDefaultWidth = 800;
  constexpr int32_t kDefaultHeight = 640;
  PopupPlacement out;
  int32_t width = requestedWidth > 0 ? requestedWidth : kDefaultWidth;
  // A requested height is the canvas alone, so the band is added; the default of 640 already
  // includes it.
  int32_t height = requestedHeight > 0 ? requestedHeight + kBandHeight : kDefaultHeight;
  out.resizable = !(requestedWidth > 0 && requestedHeight > 0);
  // Anything outside these ranges, such as (0, 0), counts as no stored position and the window is
  // centred.
  const bool stored = storedPosition.x >= 1 && storedPosition.x <= 999 &&
                      storedPosition.y >= 1 && storedPosition.y <= 799;

  gdi::Rect primaryRect = primary < monitors.size() ? monitors[primary] : gdi::Rect{};
  const gdi::Point primarySize{static_cast<int32_t>(primaryRect.width()),
                               static_cast<int32_t>(primaryRect.height())};
  const gdi::Point virtualSize{static_cast<int32_t>(virtualScreen.width()),
                               static_cast<int32_t>(virtualScreen.height())};
  // Without any monitor the primary screen stands in.
  out.monitor = ProbePopupMonitor(monitors, primarySize, virtualSize).value_or(primaryRect);
  const int32_t mw = static_cast<int32_t>(out.monitor.width());
  const int32_t mh = static_cast<int32_t>(out.monitor.height());
  // Limiting the size before centring keeps the centred window inside the monitor: 800 x 640 on
  // 1920 x 1080 lands at offset (560, 220).
  width = std::min(width, mw);
  height = std::min(height, mh);
  // The canvas covers the whole monitor below the band, not just the window: 1920 x 1040 in that
  // example.
  out.canvasWidth = mw;
  out.canvasHeight = std::max(mh - kBandHeight, 0);
  gdi::Point at = stored ? storedPosition
                         : gdi::Point{out.monitor.left + (mw - width) / 2,
                                      out.monitor.top + (mh - height) / 2};
  out.storedPositionUsed = stored;
  out.client = {at.x, at.y, at.x + width, at.y + height};
  return out;
}

gdi::Rect PlacePalette(std::optional<int32_t> storedX, std::optional<int32_t> storedY,
                       const gdi::Rect& pad) {
  const int32_t clientW = static_cast<int32_t>(pad.width());
  const int32_t clientH = static_cast<int32_t>(pad.height());
  const int64_t x = storedX ? *storedX : pad.left + clientW / 2;
  const int64_t y = storedY ? *storedY : int64_t{pad.top} + 100;
  // Stored and default positions are screen pixels; from here on they are relative to the pad.
  int64_t left = x - pad.left, top = y - pad.top;
  if (top + kPaletteHeight > clientH)
    top = clientH - kPaletteHeight;
  else if (top < 0)
    top = 0;
  // The limit uses the placed width of 410, not the shown 344. In a client 1000 wide, a left of
  // 800 becomes 590 and the palette ends at 934.
  if (left + kPalettePlacedWidth > clientW)
    left = clientW - kPalettePlacedWidth;
  else if (left < 0)
    left = 0;
  const int32_t l = Clamp32(left), t = Clamp32(top);
  return {l, t, l + kPaletteWidth, t + kPaletteHeight};
}

int32_t PenWidthShown(int32_t width) {
  // Too small a width falls back to 4, not to the lower limit.
  if (width < kPenWidthLow) return 4;
  if (width > kPenWidthHigh) return kPenWidthHigh;
  return width;
}

std::optional<int64_t> LeadingDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Pulling the value back after each digit also keeps the next multiplication by ten far from
    // overflowing 64 bits.
    if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;  // saturates: out of every range
  }
  return negative ? -v : v;
}

std::optional<int32_t> AcceptedPenWidth(const std::string& typed) {
  // At most 31 characters are read, then converted as atol does.
  const int64_t v = LeadingDecimal(typed.substr(0, 31)).value_or(0);
  // Text without digits was turned into 0 and is refused here too, while "12mm" reads as 12 and
  // passes.
  if (v < kPenWidthLow || v > kPenWidthHigh) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace velumar::handwriting
