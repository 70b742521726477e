// Regions as row spans, clipping, region fill and frame, and the gradient,
// against fixtures worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/region.h"

namespace velumar::gdi {
namespace {

using Spans = std::vector<Region::Span>;

// The first pixel of each row of a 20 x 20 rectangle rounded by 16 x 16
// ellipses, rows 0 to 9 (rows 10 to 19 mirror them): from
// dx^2 + dy^2 <= 64 with the corner centres at 8 and 12.
TEST(GdiRegion, RoundRectHoldsThePixelsWithinTheCornerCircles) {
  Region r = Region::RoundRect(0, 0, 20, 20, 16, 16);
  const int32_t firstOfRow[10] = {5, 3, 2, 1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(r.rows().size(), 20u);
  for (int32_t y = 0; y < 20; ++y) {
    const int32_t first = firstOfRow[y < 10 ? y : 19 - y];
    const Spans* row = r.RowAt(y);
    ASSERT_NE(row, nullptr) << y;
    EXPECT_EQ(*row, (Spans{{first, 20 - first}})) << "row " << y;
  }
  EXPECT_EQ(r.Bounds(), (Rect{0, 0, 20, 20}));
  // Moved, the same shape at its new place.
  Region moved = Region::RoundRect(-7, 30, 13, 50, 16, 16);
  r.Offset(-7, 30);
  EXPECT_EQ(moved, r);
  EXPECT_TRUE(Region::RoundRect(5, 5, 5, 9, 16, 16).empty());
}

TEST(GdiRegion, PolygonHoldsCentresInsideAndOnItsBoundary) {
  // Centres (x + 0.5, y + 0.5) with x + y <= 3 lie inside or on the long
  // side x + y = 4.
  Region t = Region::Polygon({{0, 0}, {4, 0}, {0, 4}});
  ASSERT_EQ(t.rows().size(), 4u);
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(*t.RowAt(y), (Spans{{0, 4 - y}})) << y;
  // The corners' order and a downward point do not matter; a degenerate
  // polygon holds only the centres on its segment.
  EXPECT_EQ(Region::Polygon({{0, 4}, {4, 0}, {0, 0}}), t);
  Region down = Region::Polygon({{6, 10}, {0, 4}, {12, 4}});
  EXPECT_EQ(*down.RowAt(4), (Spans{{0, 12}}));
  EXPECT_EQ(*down.RowAt(8), (Spans{{4, 8}}));
  EXPECT_EQ(*down.RowAt(9), (Spans{{5, 7}}));
  EXPECT_EQ(down.RowAt(10), nullptr);
  EXPECT_TRUE(Region::Polygon({{0, 0}, {4, 0}, {8, 0}}).empty());
}

TEST(GdiRegion, UnionSubtractAndContains) {
  Region a = Region::FromRect({0, 0, 4, 2});
  Region b = Region::FromRect({3, 1, 8, 3});
  Region u = a.Union(b);
  EXPECT_EQ(*u.RowAt(0), (Spans{{0, 4}}));
  EXPECT_EQ(*u.RowAt(1), (Spans{{0, 8}}));
  EXPECT_EQ(*u.RowAt(2), (Spans{{3, 8}}));
  Region apart = Region::FromRect({0, 0, 2, 1}).Union(Region::FromRect({5, 0, 6, 1}));
  EXPECT_EQ(*apart.RowAt(0), (Spans{{0, 2}, {5, 6}}));
  Region d = u.Subtract(Region::FromRect({2, 1, 5, 2}));
  EXPECT_EQ(*d.RowAt(1), (Spans{{0, 2}, {5, 8}}));
  EXPECT_TRUE(d.Contains(1, 1));
  EXPECT_FALSE(d.Contains(2, 1));
  EXPECT_FALSE(d.Contains(4, 1));
  EXPECT_TRUE(d.Contains(5, 1));
  EXPECT_FALSE(d.Contains(8, 1));
  EXPECT_FALSE(d.Contains(0, 3));
}

// Pixels of a surface as a picture of characters: '#' for `c`, '.' else.
std::vector<std::string> Marks(const Surface& s, ColorRef c) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < s.height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < s.width(); ++x) row += s.Pixel(x, y) == c ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(GdiRegion, FrameIsThePixelsWithAFourNeighbourOutside) {
  // A hook shape; (2, 2), (2, 3), (3, 3) and (2..4, 4) have only region
  // neighbours, so stay white.
  Region l = Region::FromRect({1, 1, 4, 5}).Union(Region::FromRect({4, 3, 6, 5}));
  l = l.Union(Region::FromRect({1, 5, 6, 6}));
  auto s = Surface::Create(7, 7, kWhite);
  DeviceContext dc(*s);
  dc.FrameRegion(l, 0x0000FF);
  EXPECT_EQ(Marks(*s, 0x0000FF), (std::vector<std::string>{
                                     ".......",
                                     ".###...",
                                     ".#.#...",
                                     ".#..##.",
                                     ".#...#.",
                                     ".#####.",
                                     ".......",
                                 }));
}

TEST(GdiRegion, FrameComesFromTheWholeRegionNotTheSurface) {
  // The region reaches past the surface's top left: only its real edges,
  // column 3 and row 3, are framed.
  auto s = Surface::Create(6, 6, kWhite);
  DeviceContext dc(*s);
  dc.FrameRegion(Region::FromRect({-5, -5, 4, 4}), kBlack);
  EXPECT_EQ(Marks(*s, kBlack), (std::vector<std::string>{
                                   "...#..",
                                   "...#..",
                                   "...#..",
                                   "####..",
                                   "......",
                                   "......",
                               }));
}

TEST(GdiRegion, FillWithMaskPenDarkensWhatIsBelow) {
  auto s = Surface::Create(4, 1, 0x40C0FF);
  s->SetPixel(3, 0, kWhite);
  DeviceContext dc(*s);
  dc.FillRegion(Region::FromRect({1, 0, 4, 1}), 0x808080, Rop2::MaskPen);
  EXPECT_EQ(s->Pixel(0, 0), 0x40C0FFu);
  EXPECT_EQ(s->Pixel(1, 0), 0x008080u);
  EXPECT_EQ(s->Pixel(3, 0), 0x808080u);
  dc.FillRegion(Region::FromRect({0, 0, 1, 1}), 0x123456);
  EXPECT_EQ(s->Pixel(0, 0), 0x123456u);
}

TEST(GdiRegion, EveryDrawingHonoursTheClip) {
  // A clip of two pixels; fills, pattern blits, blits, stretched and
  // transparent blits, lines and region fills all stay inside it.
  auto src = Surface::Create(8, 8, 0x00FF00);
  Region clip = Region::FromRect({2, 2, 3, 3}).Union(Region::FromRect({5, 5, 6, 6}));
  using Draw = void (*)(DeviceContext&, const Surface&);
  const Draw draws[] = {
      [](DeviceContext& dc, const Surface&) {
        dc.FillRect({0, 0, 8, 8}, 0x00FF00);
      },
      [](DeviceContext& dc, const Surface&) {
        dc.PatBlt({0, 0, 8, 8}, 0xFF00FF, Rop::PatInvert);
      },
      [](DeviceContext& dc, const Surface& s) {
        dc.BitBlt({0, 0, 8, 8}, s.view(), 0, 0, Rop::SrcCopy);
      },
      [](DeviceContext& dc, const Surface& s) {
        dc.StretchBlt({0, 0, 8, 8}, s.view(), {0, 0, 4, 4}, Rop::SrcCopy);
      },
      [](DeviceContext& dc, const Surface& s) {
        dc.TransparentBlt({0, 0, 8, 8}, s.view(), {0, 0, 8, 8}, kWhite);
      },
      [](DeviceContext& dc, const Surface&) {
        for (int32_t y = 0; y < 8; ++y) dc.Line({0, y}, {8, y}, 1, 0x00FF00);
      },
      [](DeviceContext& dc, const Surface&) {
        dc.FillRegion(Region::FromRect({0, 0, 8, 8}), 0x00FF00);
      },
      [](DeviceContext& dc, const Surface&) {
        dc.GradientBands({0, 0, 8, 8}, 0x00FF00, 0x00FF00);
      },
  };
  int index = 0;
  for (Draw draw : draws) {
    auto s = Surface::Create(8, 8, kWhite);
    DeviceContext dc(*s);
    dc.SetClip(clip);
    draw(dc, *src);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        ASSERT_EQ(s->Pixel(x, y), clip.Contains(x, y) ? 0x00FF00u : kWhite)
            << "drawing " << index << " at " << x << "," << y;
    ++index;
  }
}

TEST(GdiRegion, GradientOfSixtyFourBandsLaterBandsWin) {
  // Width 10: pixel x shows band ceil((x + 1) x 64 / 10) - 1, the last
  // non-empty band that covers it; red = 255 x t >> 6, blue = 255 x (64 - t) >> 6.
  auto s = Surface::Create(12, 3, kWhite);
  DeviceContext dc(*s);
  dc.GradientBands({1, 1, 11, 3}, 0xFF0000, 0x0000FF);
  const int bandOf[10] = {6, 12, 19, 25, 31, 38, 44, 51, 57, 63};
  for (int32_t x = 0; x < 10; ++x) {
    const int t = bandOf[x];
    const ColorRef want =
        Rgb(static_cast<uint8_t>(255 * t >> 6), 0, static_cast<uint8_t>(255 * (64 - t) >> 6));
    EXPECT_EQ(s->Pixel(1 + x, 1), want) << x;
    EXPECT_EQ(s->Pixel(1 + x, 2), want) << x;
    EXPECT_EQ(s->Pixel(1 + x, 0), kWhite);
  }
  EXPECT_EQ(s->Pixel(0, 1), kWhite);
  EXPECT_EQ(s->Pixel(11, 1), kWhite);
  // Wide: band 32 of 128 pixels starts at 64 with the mix at a half.
  auto w = Surface::Create(128, 1, kWhite);
  DeviceContext wdc(*w);
  wdc.GradientBands({0, 0, 128, 1}, 0x000000, 0xFFFFFF);
  EXPECT_EQ(w->Pixel(0, 0), 0x000000u);
  EXPECT_EQ(w->Pixel(64, 0), 0x7F7F7Fu);
  EXPECT_EQ(w->Pixel(127, 0), 0xFBFBFBu);
}

}  // namespace
}  // namespace velumar::gdi
