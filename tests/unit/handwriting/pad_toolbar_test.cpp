// The toolbar: its cells and commands, the gradient behind it on worked
// numbers, and the zoom menu.
#include <gtest/gtest.h>

#include "handwriting/pad_toolbar.h"

namespace velumar::handwriting {
namespace {

// The cells, the places that send nothing, and the press and release rule, all without a window.
TEST(ToolbarTest, CellsSitAtTheirPlacesAndClicksNeedPressAndReleaseInOne) {
  struct Case {
    int32_t command, left;
  } cases[] = {{command::kUndo, 2},      {command::kRedo, 38},       {command::kColour, 82},
               {command::kPenWidth, 118}, {command::kSensitivity, 154}, {command::kZoomMenu, 190},
               {command::kEraser, 226},  {command::kAccept, 270},    {command::kCancel, 306}};
  for (const Case& c : cases) {
    EXPECT_EQ(CellOf(c.command), (gdi::Rect{c.left, 2, c.left + 36, 38}));
    EXPECT_EQ(CommandAt({c.left, 2}), c.command);
    // Column left + 35 and row 37 are the last ones inside, as the cell's right and bottom edges
    // are exclusive.
    EXPECT_EQ(CommandAt({c.left + 35, 37}), c.command);
  }
  // Separators, margins and the rest of the strip send nothing.
  for (gdi::Point p : {gdi::Point{75, 20}, gdi::Point{265, 20}, gdi::Point{1, 20},
                       gdi::Point{20, 1}, gdi::Point{20, 38}, gdi::Point{342, 20}})
    EXPECT_EQ(CommandAt(p), std::nullopt) << p.x << "," << p.y;
  // A command that no button carries gives an empty rectangle.
  EXPECT_TRUE(CellOf(12345).empty());

  StripClicks clicks;
  clicks.Press({20, 20});
  EXPECT_EQ(clicks.Release({30, 30}), command::kUndo);
  clicks.Press({20, 20});
  // This release also uses up the press, which is why the next one gives nothing although it lies
  // on the undo cell.
  EXPECT_EQ(clicks.Release({50, 20}), std::nullopt);  // released on another cell
  EXPECT_EQ(clicks.Release({20, 20}), std::nullopt);  // no press
}

TEST(ToolbarTest, GradientBandsAndSideBlendOnWorkedNumbers) {
  std::optional<gdi::Surface> s = gdi::Surface::Create(kStripWidth, kStripHeight, 0);
  ASSERT_TRUE(s);
  PaintGradient(*s, {0, 0, kStripWidth, kStripHeight}, BandColours{});
  // Top 0xFAF4F3 to middle 0xECE2E1: 18 steps of 20 / 18 rows; the first
  // band is top + increment, truncated: (242, 243, 249.2).
  EXPECT_EQ(s->Pixel(20, 0), gdi::Rgb(242, 243, 249));
  // The side bands are 12 wide, so the full colour runs from column 12 to 331, and the right side
  // mirrors the left: 337 answers to 6 and 343 to 0.
  EXPECT_EQ(s->Pixel(331, 0), gdi::Rgb(242, 243, 249));
  // Two increments from the top colour: red 243 - 2, green 244 - 2, and blue 250 - 2 * 14 / 18 =
  // 248.4, cut to 248.
  EXPECT_EQ(s->Pixel(20, 1), gdi::Rgb(241, 242, 248));
  // The side bands: the edge colour at the border, halfway at column 6.
  EXPECT_EQ(s->Pixel(0, 0), 0xF7F3F3u);
  EXPECT_EQ(s->Pixel(343, 0), 0xF7F3F3u);
  // Halfway between the edge (243, 243, 247) and the band (242, 243, 249) is (242.5, 243, 248),
  // and the half is cut off.
  EXPECT_EQ(s->Pixel(6, 0), gdi::Rgb(242, 243, 248));
  EXPECT_EQ(s->Pixel(337, 0), gdi::Rgb(242, 243, 248));
  // Every row is painted; the lower half runs towards the bottom colour.
  for (int32_t y = 0; y < kStripHeight; ++y) EXPECT_NE(s->Pixel(170, y), 0u) << y;
  // The tolerance of 2 leaves room for a last step that ends just short of the bottom colour.
  const gdi::ColorRef last = s->Pixel(170, kStripHeight - 1);
  EXPECT_NEAR(gdi::RedOf(last), 0x99, 2);
  EXPECT_NEAR(gdi::BlueOf(last), 0xB5, 2);
}

// Fails if bands or side columns are worked out from the surface's origin instead of the
// rectangle's.
TEST(ToolbarTest, TheGradientIsTheSameWhereverItIsDrawn) {
  std::optional<gdi::Surface> at0 = gdi::Surface::Create(kStripWidth, kStripHeight, 0);
  std::optional<gdi::Surface> at20 = gdi::Surface::Create(kStripWidth + 7, kStripHeight + 20, 0);
  ASSERT_TRUE(at0 && at20);
  PaintGradient(*at0, {0, 0, kStripWidth, kStripHeight}, BandColours{});
  PaintGradient(*at20, {7, 20, 7 + kStripWidth, 20 + kStripHeight}, BandColours{});
  for (int32_t y = 0; y < kStripHeight; ++y)
    for (int32_t x = 0; x < kStripWidth; ++x)
      ASSERT_EQ(at0->Pixel(x, y), at20->Pixel(x + 7, y + 20)) << x << "," << y;
  EXPECT_EQ(at20->Pixel(6, 25), 0u);  // nothing outside the rectangle
}

TEST(ToolbarTest, NarrowStripsHaveNarrowerSideBandsAndEqualColoursOneFill) {
  // `side` is the first column with the full band colour; the column before it is still blended.
  // At width 5 and below there is no side band, so column 0 already has it.
  struct Case {
    int32_t width, side;
  } cases[] = {{26, 12}, {25, 10}, {20, 8}, {5, 0}, {3, 0}};
  for (const Case& c : cases) {
    std::optional<gdi::Surface> s = gdi::Surface::Create(c.width, 40, 0);
    ASSERT_TRUE(s);
    PaintGradient(*s, {0, 0, c.width, 40}, BandColours{});
    const gdi::ColorRef band = s->Pixel(c.side, 0);
    EXPECT_EQ(band, gdi::Rgb(242, 243, 249)) << c.width;
    if (c.side > 0) {
      EXPECT_EQ(s->Pixel(0, 0), 0xF7F3F3u) << c.width;
      EXPECT_NE(s->Pixel(c.side - 1, 0), band) << c.width;
    }
  }
  BandColours flat;
  // With top and middle equal, one colour fills everything: the corner shows no edge colour and
  // the last row no bottom colour.
  flat.middle = flat.top;
  std::optional<gdi::Surface> s = gdi::Surface::Create(50, 40, 0);
  PaintGradient(*s, {0, 0, 50, 40}, flat);
  for (gdi::Point p : {gdi::Point{0, 0}, gdi::Point{25, 20}, gdi::Point{49, 39}})
    EXPECT_EQ(s->Pixel(p.x, p.y), flat.top);
}

TEST(ToolbarTest, ColoursComeFromTheirInterfaceSlots) {
  sources::InterfaceColours c{};
  c[13] = 1;
  c[14] = 2;
  c[15] = 3;
  // The high byte is dropped, so the bottom colour comes out as plain 4.
  c[16] = 0xFF000004;
  BandColours b = BandColoursOf(c);
  EXPECT_EQ(b.edge, 1u);
  EXPECT_EQ(b.middle, 2u);
  EXPECT_EQ(b.top, 3u);
  EXPECT_EQ(b.bottom, 4u);
}

TEST(ToolbarTest, ZoomMenuChecksTheCurrentPageMode) {
  std::vector<ui::MenuItem> items = ZoomMenu(75);
  ASSERT_EQ(items.size(), 4u);
  // The four zoom commands are consecutive numbers, and index 2 is 25 * 3 = 75 %.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].command, command::kZoom25 + static_cast<int32_t>(i));
    EXPECT_EQ(items[i].text, std::to_string(25 * (i + 1)) + "%");
    EXPECT_EQ(items[i].checked, i == 2);
  }
  // 60 is none of the four sizes, and the nearest one is not checked in its place.
  for (const ui::MenuItem& item : ZoomMenu(60)) EXPECT_FALSE(item.checked);
}

}  // namespace
}  // namespace velumar::handwriting
