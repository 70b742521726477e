/*
 * Lays out, paints and hit-tests the button strip. One table of buttons fixes the order, and
 * ForEachCell turns it into cell positions for drawing and hit testing alike, so a picture and its
 * click area cannot drift apart. Callers paint the gradient first and the images on it, since the
 * gradient covers its whole rectangle. A click takes two calls on StripClicks, a press that stores
 * a command and a release that must hit the same one.
 */
#include "handwriting/pad_toolbar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "handwriting/button_images.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/text.h"

namespace velumar::handwriting {

namespace {

constexpr int32_t kSideBand = 12;
constexpr int32_t kNarrowStrip = 25;
constexpr int32_t kImageInsetX = 2;
constexpr int32_t kImageInsetY = 4;
constexpr size_t kSlotEdge = 13, kSlotMiddle = 14, kSlotTop = 15, kSlotBottom = 16;

int32_t Channel(gdi::ColorRef c, int shift) { return static_cast<int32_t>((c >> shift) & 0xFF); }

// The casts keep the low byte, so the values must lie in 0..255. Both callers pass blends that
// stay between two real channel values.
gdi::ColorRef FromChannels(const int32_t ch[3]) {
  return gdi::Rgb(static_cast<uint8_t>(ch[0]), static_cast<uint8_t>(ch[1]),
                  static_cast<uint8_t>(ch[2]));
}

// The running state of the gradient between two colours. Rows and columns
// count from the toolbar's own top-left (the float steps do not depend on
// where it is drawn); `origin` places them in the target.
struct GradientPass {
  gdi::Surface& target;
  gdi::DeviceContext& dc;
  gdi::Point origin;
  int32_t width;
  int32_t side;
  gdi::ColorRef edge;
  // Where the last band ended, in unrounded rows. It carries over from the first Run to the
  // second, so rounding in the upper half does not shift the lower one.
  float y;
  int32_t filledTo;  // rows above this are painted
  gdi::ColorRef last;

  // n bands from `from` to `to` over `height` rows.
  void Run(gdi::ColorRef from, gdi::ColorRef to, float height) {
    // The largest channel difference sets the band count, so no channel changes by more than about
    // one per band. From 0xFAF4F3 to 0xECE2E1 the differences are 18, 18 and 14: 18 bands, which
    // over 20 rows are 1.11 rows each.
    int32_t n = 0;
    for (int shift : {0, 8, 16}) n = std::max(n, std::abs(Channel(to, shift) - Channel(from, shift)));
    if (n == 0) return;
    const float h = height / static_cast<float>(n);
    float colour[3], increment[3];
    for (int i = 0; i < 3; ++i) {
      colour[i] = static_cast<float>(Channel(from, 8 * i));
      increment[i] =
          static_cast<float>(Channel(to, 8 * i) - Channel(from, 8 * i)) / static_cast<float>(n);
    }
    for (int32_t k = 1; k <= n; ++k) {
      y += h;
      int32_t band[3];
      for (int i = 0; i < 3; ++i) {
        colour[i] += increment[i];
        band[i] = static_cast<int32_t>(colour[i]);
      }
      // Set before the skip below, so that the closing fill in PaintGradient gets the final colour
      // even when the last band covers no row.
      last = FromChannels(band);
      const auto row = static_cast<int32_t>(y);
      // Bands thinner than a row are dropped until the sum reaches a new row; 75 bands over 20
      // rows paint about one in four.
      if (row <= filledTo) continue;
      // The right bound reaches one column into the right side band. The side columns are written
      // afterwards and cover it, so this order matters.
      dc.FillRect({origin.x + side, origin.y + filledTo, origin.x + width - side + 1, origin.y + row},
                  last);
      // Column 0 has the pure edge colour and each further column moves 1/side towards the band.
      // With edge 243, band 225 and side 12, column 6 gets 243 - 108 / 12 = 234. The right side
      // mirrors the left.
      for (int32_t i = 0; i < side; ++i) {
        int32_t blended[3];
        for (int c = 0; c < 3; ++c) {
          const int32_t e = Channel(edge, 8 * c);
          blended[c] = static_cast<int32_t>(static_cast<float>(e) +
                                            static_cast<float>((band[c] - e) * i) /
                                                static_cast<float>(side));
        }
        const gdi::ColorRef px = FromChannels(blended);
        for (int32_t yy = filledTo; yy < row; ++yy) {
          target.SetPixel(origin.x + i, origin.y + yy, px);
          target.SetPixel(origin.x + width - 1 - i, origin.y + yy, px);
        }
      }
      filledTo = row;
    }
  }
};

}  // namespace

const std::array<ToolbarButton, 11>& ToolbarButtons() {
  // Table order is screen order: inserting an entry moves the cells after it. The cells end at 2 +
  // 9 * 36 + 2 * 8 = 342, which leaves a margin of 2 in the strip's 344.
  static const std::array<ToolbarButton, 11> buttons = {{
      {0, command::kUndo, false},
      {1, command::kRedo, false},
      {-1, 0, false},
      {2, command::kColour, false},
      {3, command::kPenWidth, false},
      {4, command::kSensitivity, false},
      {5, command::kZoomMenu, false},
      {6, command::kEraser, true},
      {-1, 0, false},
      {7, command::kAccept, false},
      {8, command::kCancel, false},
  }};
  return buttons;
}

namespace {

// Calls f(button, left) for every button with its cell's left edge.
template <typename F>
void ForEachCell(F f) {
  // The top margin of 2 serves as the left margin too. Undo starts at 2, redo at 38, colour at 82
  // after the separator.
  int32_t x = kCellTop;
  for (const ToolbarButton& b : ToolbarButtons()) {
    if (b.command == 0) {
      x += kSeparatorWidth;
      continue;
    }
    f(b, x);
    x += kCellSize;
  }
}

}  // namespace

// Separators do not reach the callback, so command 0 gives the empty rectangle as well. The zoom
// button gives {190, 2, 226, 38}.
gdi::Rect CellOf(int32_t id) {
  gdi::Rect out;
  ForEachCell([&](const ToolbarButton& b, int32_t x) {
    if (b.command == id) out = {x, kCellTop, x + kCellSize, kCellTop + kCellSize};
  });
  return out;
}

std::optional<int32_t> CommandAt(gdi::Point p) {
  std::optional<int32_t> out;
  ForEachCell([&](const ToolbarButton& b, int32_t x) {
    // Half-open bounds give a shared border to one cell: x = 37 is undo, x = 38 is redo.
    if (p.x >= x && p.x < x + kCellSize && p.y >= kCellTop && p.y < kCellTop + kCellSize)
      out = b.command;
  });
  return out;
}

// The fields are filled in declaration order, not slot order. The mask drops the top byte, which
// would otherwise upset the comparison of top and middle in PaintGradient.
BandColours BandColoursOf(const sources::InterfaceColours& c) {
  return {c[kSlotTop] & 0xFFFFFF, c[kSlotMiddle] & 0xFFFFFF, c[kSlotBottom] & 0xFFFFFF,
          c[kSlotEdge] & 0xFFFFFF};
}

void PaintGradient(gdi::Surface& target, const gdi::Rect& r, const BandColours& colours) {
  if (r.empty()) return;
  gdi::DeviceContext dc(target);
  // The toolbar paints its own client area: nothing outside r, also where
  // a band without side columns reaches one column past its right edge.
  dc.SetClip(gdi::Region::FromRect(r));
  if (colours.top == colours.middle) {
    dc.FillRect(r, colours.top);
    return;
  }
  const auto width = static_cast<int32_t>(r.width());
  const auto height = static_cast<int32_t>(r.height());
  // A width of 25 gives side bands of (25 - 4) / 2 = 10, a width of 5 gives none; the max catches
  // widths below 4.
  const int32_t side = width > kNarrowStrip ? kSideBand : std::max<int32_t>(0, (width - 4) / 2);
  GradientPass pass{target, dc, {r.left, r.top}, width, side, colours.edge, 0.0f, 0, colours.top};
  pass.Run(colours.top, colours.middle, static_cast<float>(height) * 0.5f);
  // The second pass gets the height left after the first, not a fixed half.
  pass.Run(colours.middle, colours.bottom, static_cast<float>(height) - pass.y);
  // Float steps can end short of the last row, and equal middle and bottom colours make the second
  // pass return at once. The remaining rows then get the last colour over the full width.
  if (pass.filledTo < height) dc.FillRect({r.left, r.top + pass.filledTo, r.right, r.bottom}, pass.last);
}

void DrawStripButtons(gdi::Surface& target, gdi::Point origin, bool eraserPressed) {
  ForEachCell([&](const ToolbarButton& b, int32_t x) {
    DrawButtonImage(target, b.image, origin.x + x + kImageInsetX,
                    origin.y + kCellTop + kImageInsetY);
    if (b.check && eraserPressed) {
      const int32_t l = origin.x + x, t = origin.y + kCellTop;
      gdi::DeviceContext dc(target);
      dc.FillRect({l, t, l + kCellSize, t + 1}, kPressedFrame);
      dc.FillRect({l, t + kCellSize - 1, l + kCellSize, t + kCellSize}, kPressedFrame);
      dc.FillRect({l, t, l + 1, t + kCellSize}, kPressedFrame);
      dc.FillRect({l + kCellSize - 1, t, l + kCellSize, t + kCellSize}, kPressedFrame);
    }
  });
}

void DrawPalette(gdi::Surface& target, gdi::Point o, const BandColours& colours,
                 bool eraserPressed, const text::AnsiCodec& ansi) {
  constexpr int32_t kCaption = 20;
  constexpr int32_t kTextInset = 4;
  constexpr int32_t kTextPixels = 12;  // the caption's character height
  gdi::DeviceContext dc(target);
  dc.FillRect({o.x, o.y, o.x + kStripWidth, o.y + kCaption}, kCaptionColour);
  gdi::Font font;
  // In GDI a negative height is the character height; a positive one would include the internal
  // leading and give smaller glyphs.
  font.height = -kTextPixels;
  font.face = ansi.FromUtf8("宋体");
  gdi::DrawText(dc, o.x + kTextInset, o.y + kTextInset, ansi.FromUtf8("全屏手写"), font,
                gdi::TextStyle{});
  const gdi::Rect strip{o.x, o.y + kCaption, o.x + kStripWidth, o.y + kCaption + kStripHeight};
  PaintGradient(target, strip, colours);
  DrawStripButtons(target, {strip.left, strip.top}, eraserPressed);
  dc.FillRect({o.x, strip.bottom, o.x + kStripWidth, o.y + 74}, kAppWorkspace);
}

std::vector<ui::MenuItem> ZoomMenu(int32_t pageMode) {
  std::vector<ui::MenuItem> items;
  for (int32_t id = command::kZoom25; id <= command::kZoom100; ++id) {
    // Relies on consecutive item ids: 58003 gives 25 * 3 = 75. OnToolbarCommand repeats this
    // formula to read the choice back.
    const int32_t percent = 25 * (id - command::kZoom25 + 1);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    items.push_back({id, text, percent == pageMode, false});
  }
  return items;
}

std::optional<int32_t> StripClicks::Release(gdi::Point strip) {
  std::optional<int32_t> pressed = pressed_;
  // Cleared before the comparison, so a release in another cell also ends the press and cannot
  // pair with a later one.
  pressed_.reset();
  if (!pressed || CommandAt(strip) != pressed) return std::nullopt;
  return pressed;
}

}  // namespace velumar::handwriting
