// The arithmetic of the handwriting windows, apart from any window: the
// pad's view transform and wheel zoom, the result rectangles of both windows,
// the output sizes, where the popup and the pad's tool palette go, and the
// pen-width dialog's rules. All integer arithmetic is C's (division
// truncates) unless a function says otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handwriting/ink.h"
#include "platform/gdi/surface.h"

namespace velumar::handwriting {

// View scale of the pad in 1/128: 128 is 100 %.
inline constexpr int32_t kZoomIdentity = 128;
inline constexpr int32_t kZoomMin = 16;
inline constexpr int32_t kZoomMax = 512;
// The popup's toolbar band above its canvas.
inline constexpr int32_t kBandHeight = 40;

// The pad's mapping between canvas and view pixels: the canvas centre is
// drawn at the view centre, scaled by zoom / 128.
struct ViewTransform {
  int32_t zoom = kZoomIdentity;
  gdi::Point canvasCentre;
  gdi::Point viewCentre;

  // Both centres at the middle of a virtual screen of that size, 100 %.
  static ViewTransform Centred(gdi::Point virtualSize);
  // v = (((c - canvas centre) x zoom + 64) >> 7) + view centre.
  gdi::Point ToView(gdi::Point canvas) const;
  // c = floor(((v - view centre) x 128 + (zoom + 1) / 2) / zoom) + canvas
  // centre: rounded down like ToView's shift, so 100 % maps every point to
  // itself.
  gdi::Point ToCanvas(gdi::Point view) const;
  // One wheel event at a view point; false when it changes nothing (a delta
  // within -29..29, or the zoom at its limit in that direction). The canvas
  // point under the cursor stays under it.
  bool Wheel(gdi::Point cursor, int32_t delta);
};

// The writing area and a result rectangle: left, top, right, bottom.
using AreaRect = gdi::Rect;

// The pad's result: the visible ink (bounds from ComputeBounds, none when
// it has no visible point) plus a 20-pixel margin, kept at least 2 pixels
// inside the writing area; none when there is nothing to give.
std::optional<AreaRect> PadResultRect(const AreaRect& area, const std::optional<InkRect>& bounds,
                                      bool hasInk);
// The popup's: the same with a canvas of width x height, margins clamped to
// the canvas edges.
std::optional<AreaRect> DialogResultRect(int32_t width, int32_t height,
                                         const std::optional<InkRect>& bounds, bool hasInk);
// Grows or shrinks a rectangle about its top-left to `percent`:
// right = left + ((right - left) x percent + 99) / 100, likewise bottom.
AreaRect ScaleAboutTopLeft(const AreaRect& r, int32_t percent);

// The popup seal's display size for a written w x h: fitted into a
// predefined size when both its sides are non-zero (never enlarged), else
// "PageMode" percent when 25 <= it < 400 and both sides are at least 6.
gdi::Point PopupDisplaySize(int32_t w, int32_t h, int32_t predefinedW, int32_t predefinedH,
                            int32_t pageMode);

// The popup's window: its requested size (lWinWidth, lWinHeight after the
// method's capping, 0 for the default), the monitors, the position stored by
// MovePopWnd.
struct PopupPlacement {
  gdi::Rect client;      // on screen, band included
  gdi::Rect monitor;     // the monitor it was placed on
  bool resizable = true;
  bool storedPositionUsed = false;
  int32_t canvasWidth = 0, canvasHeight = 0;
};
PopupPlacement PlacePopup(int32_t requestedWidth, int32_t requestedHeight,
                          const std::vector<gdi::Rect>& monitors, size_t primary,
                          const gdi::Rect& virtualScreen, gdi::Point storedPosition);
// The monitor the popup probes for: the first monitor holding one of the
// probe points (see the .cpp), none when no point lies on a monitor.
std::optional<gdi::Rect> ProbePopupMonitor(const std::vector<gdi::Rect>& monitors,
                                           gdi::Point primarySize, gdi::Point virtualSize);
// The monitor holding a point; none off every monitor.
std::optional<gdi::Rect> MonitorAt(const std::vector<gdi::Rect>& monitors, gdi::Point at);

// The tool palette: placed as a 410 x 74 rectangle at the stored (or
// default) screen position and pulled inside the pad's client, then shown
// 344 x 74 at that position. Pad client coordinates.
inline constexpr int32_t kPalettePlacedWidth = 410;
inline constexpr int32_t kPaletteWidth = 344;
inline constexpr int32_t kPaletteHeight = 74;
inline constexpr int32_t kPaletteCaptionHeight = 20;
gdi::Rect PlacePalette(std::optional<int32_t> storedX, std::optional<int32_t> storedY,
                       const gdi::Rect& padOnScreen);

// The pen-width dialog: the width shown at open, and the typed text's width
// when it is accepted (2..28), none when it is refused.
inline constexpr int32_t kPenWidthLow = 2;
inline constexpr int32_t kPenWidthHigh = 28;
int32_t PenWidthShown(int32_t width);
std::optional<int32_t> AcceptedPenWidth(const std::string& typed);

// A decimal number written the way atol reads it (blanks, a sign, digits,
// then anything); none when no digit follows the sign.
std::optional<int64_t> LeadingDecimal(const std::string& text);

}  // namespace velumar::handwriting
