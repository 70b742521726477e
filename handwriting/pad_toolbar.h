// The toolbar both handwriting windows carry: eleven buttons (nine with
// images, two separators) in a strip 344 x 40 over a vertical gradient, the
// command each button sends, the zoom menu and the tool palette's picture.
//
// Strip layout (strip coordinates): 36 x 36 cells at y = 2, from x = 2 on,
// separators 8 wide; a cell's image (32 x 28) is centred, at (cell + 2,
// cell + 4); the pressed eraser cell has a one-pixel frame of 0x808080 along
// its border. A click is a left press and release in one cell.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/configuration.h"

namespace velumar::handwriting {

namespace command {
inline constexpr int32_t kUndo = 57643;  // the pad: undo; the popup: discard the ink
inline constexpr int32_t kRedo = 57644;
inline constexpr int32_t kColour = 32772;
inline constexpr int32_t kPenWidth = 32769;
inline constexpr int32_t kSensitivity = 32778;
inline constexpr int32_t kZoomMenu = 32776;
inline constexpr int32_t kEraser = 32768;
inline constexpr int32_t kAccept = 32775;
inline constexpr int32_t kCancel = 32774;
// The zoom menu's items: 25 %, 50 %, 75 %, 100 %.
inline constexpr int32_t kZoom25 = 58001;
inline constexpr int32_t kZoom100 = 58004;
}  // namespace command

struct ToolbarButton {
  int32_t image = -1;   // -1: a separator
  int32_t command = 0;  // 0: a separator
  bool check = false;   // a check button (the eraser)
};
const std::array<ToolbarButton, 11>& ToolbarButtons();

inline constexpr int32_t kStripWidth = 344;
inline constexpr int32_t kStripHeight = 40;
inline constexpr int32_t kCellSize = 36;
inline constexpr int32_t kCellTop = 2;
inline constexpr int32_t kSeparatorWidth = 8;
inline constexpr gdi::ColorRef kPressedFrame = 0x808080;
// COLOR_APPWORKSPACE: the pad outside the canvas, the palette below its strip.
inline constexpr gdi::ColorRef kAppWorkspace = 0xABABAB;
// The palette's caption bar and text.
inline constexpr gdi::ColorRef kCaptionColour = 0xD1B499;

// A button's cell in strip coordinates; empty for an unknown command.
gdi::Rect CellOf(int32_t command);
// The command of the cell under a strip point; none over a separator, the
// margins or outside the strip.
std::optional<int32_t> CommandAt(gdi::Point strip);

// The gradient's colours: interface colour slots 15 (top), 14 (middle), 16
// (bottom) and 13 (the side bands' edge).
struct BandColours {
  gdi::ColorRef top = 0xFAF4F3;
  gdi::ColorRef middle = 0xECE2E1;
  gdi::ColorRef bottom = 0xB59799;
  gdi::ColorRef edge = 0xF7F3F3;
};
BandColours BandColoursOf(const sources::InterfaceColours& colours);

// The toolbar's background over `r` of `target` (clipped to it): from the
// top colour to the middle one over the upper half and on to the bottom
// colour, in bands of one colour each, the side bands (12 columns, fewer on
// a strip up to 25 wide) blended towards the edge colour. Single precision
// throughout, as the steps are taken one after another, counted from the
// rectangle's own top (the same bands wherever it is drawn).
void PaintGradient(gdi::Surface& target, const gdi::Rect& r, const BandColours& colours);

// The buttons of a strip whose top-left is `origin` in `target`: the images
// and, when the eraser is on, its pressed frame. The gradient is the
// caller's.
void DrawStripButtons(gdi::Surface& target, gdi::Point origin, bool eraserPressed);

// The tool palette, 344 x 74: the caption "全屏手写" (rows 0..19), the
// strip over its gradient (rows 20..59), the rest COLOR_APPWORKSPACE.
void DrawPalette(gdi::Surface& target, gdi::Point origin, const BandColours& colours,
                 bool eraserPressed, const text::AnsiCodec& ansi);

// The zoom menu: "25%" ... "100%", the item of the current "PageMode" checked.
std::vector<ui::MenuItem> ZoomMenu(int32_t pageMode);

// Clicks on a strip: a press in a cell, then a release in the same cell.
class StripClicks {
 public:
  void Press(gdi::Point strip) { pressed_ = CommandAt(strip); }
  // The clicked command, or none.
  std::optional<int32_t> Release(gdi::Point strip);

 private:
  std::optional<int32_t> pressed_;
};

}  // namespace velumar::handwriting
