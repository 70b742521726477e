// The ink model and its rasteriser, checked against worked numbers: disc
// weights, the disc positions of segments, widths for pressures, the InkData
// bytes of a known ink, and the stores' undo, redo and eraser rules.
#include <gtest/gtest.h>

#include <vector>

#include "handwriting/ink.h"
#include "handwriting/raster.h"

namespace velumar::handwriting {
namespace {

// A ColorRef keeps red in its low byte and blue in its third, so these read the other way round
// from RRGGBB.
constexpr gdi::ColorRef kRed = 0x0000FF;
constexpr gdi::ColorRef kBlue = 0xFF0000;

gdi::Surface White(int32_t w, int32_t h) { return *gdi::Surface::Create(w, h, gdi::kWhite); }

// (old x (16 - e) + new x e) >> 4 on every channel, from white.
gdi::ColorRef BlendFromWhite(gdi::ColorRef c, int e) {
  // The shift rounds down: a channel going from 255 to 0 gives 239 at weight 1, 223 at weight 2
  // and 207 at weight 3. A channel that is 255 in the colour stays 255.
  auto ch = [&](uint8_t v) { return static_cast<uint8_t>((255 * (16 - e) + v * e) >> 4); };
  return gdi::Rgb(ch(gdi::RedOf(c)), ch(gdi::GreenOf(c)), ch(gdi::BlueOf(c)));
}

// Stands in for the window that owns the ink: it lends the surface for live drawing, supplies the
// pen settings and records each refresh request. Tests change the fields before the pen events
// that should use them. An InkStore holds a pointer to it, so the owner is declared before the
// store and outlives it.
struct Owner : InkOwner {
  explicit Owner(int32_t w = 200, int32_t h = 100) : surface(White(w, h)) {}
  gdi::Surface& InkSurface() override { return surface; }
  int32_t Sensitivity() const override { return level; }
  int32_t PenWidth() const override { return width; }
  gdi::ColorRef PenColour() const override { return colour; }
  void RefreshRect(int32_t l, int32_t t, int32_t r, int32_t b) override {
    refreshed.push_back({l, t, r, b});
  }
  gdi::Surface surface;
  int32_t level = 5;
  int32_t width = 5;
  gdi::ColorRef colour = kRed;
  std::vector<gdi::Rect> refreshed;
};

TEST(StampDisc, RadiusSixteenAndTwelveOnWhite) {
  struct Row {
    int64_t r;
    int edge;      // weight of the four edge neighbours
    int diagonal;  // weight of the four diagonal neighbours (0: stays white)
  };
  // Coordinates and radii are in sixteenths of a pixel, so 160 is pixel 10 and radius 16 is one
  // pixel. Radii 4 and 0 expect the same picture as 12: a very thin pen still leaves a solid
  // centre and faint edge neighbours.
  for (Row row : {Row{16, 3, 1}, Row{12, 2, 0}, Row{4, 2, 0}, Row{0, 2, 0}}) {
    SCOPED_TRACE(row.r);
    gdi::Surface s = White(21, 21);
    PixelBuffer b = PixelBuffer::Of(s);
    ASSERT_TRUE(StampDisc(b, 160, 160, row.r, kRed));
    for (int32_t y = 0; y < 21; ++y) {
      for (int32_t x = 0; x < 21; ++x) {
        // The distance counts steps along the axes: 0 is the centre and 1 an edge neighbour.
        // Diagonal neighbours have distance 2, as do pixels two steps along an axis, hence the
        // separate test for them.
        const int dist = std::abs(x - 10) + std::abs(y - 10);
        const bool diag = std::abs(x - 10) == 1 && std::abs(y - 10) == 1;
        gdi::ColorRef want = gdi::kWhite;
        if (dist == 0) want = kRed;
        else if (dist == 1) want = BlendFromWhite(kRed, row.edge);
        else if (diag && row.diagonal) want = BlendFromWhite(kRed, row.diagonal);
        EXPECT_EQ(s.Pixel(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(StampDisc, TouchesOnlyPixelsInsideAndSkipsPixelsAlreadyTheColour) {
  gdi::Surface s = White(3, 3);  // rows of 9 pixel bytes and 3 padding bytes
  // The padding is filled with a marker, so that a stamp writing past the third pixel of a row
  // shows up below.
  for (size_t row = 0; row < 3; ++row)
    for (size_t k = 9; k < 12; ++k) s.bits()[row * 12 + k] = 0x5A;
  PixelBuffer b = PixelBuffer::Of(s);
  // A disc centred off the buffer's corner with a huge radius fills it all.
  EXPECT_TRUE(StampDisc(b, -1000, -1000, 100000, kBlue));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(s.Pixel(x, y), kBlue);
  for (size_t row = 0; row < 3; ++row)
    for (size_t k = 9; k < 12; ++k) EXPECT_EQ(s.bits()[row * 12 + k], 0x5A);

  gdi::Surface t = White(21, 21);
  PixelBuffer tb = PixelBuffer::Of(t);
  t.SetPixel(11, 10, kRed);  // an edge neighbour already exactly the colour
  StampDisc(tb, 160, 160, 16, kRed);
  EXPECT_EQ(t.Pixel(11, 10), kRed);
  EXPECT_EQ(t.Pixel(9, 10), BlendFromWhite(kRed, 3));
}

// The pixels that stamping discs at `centres` (y 0, radius r) gives.
gdi::Surface Discs(const std::vector<int64_t>& centres, int64_t r) {
  gdi::Surface s = White(24, 8);
  PixelBuffer b = PixelBuffer::Of(s);
  for (int64_t x : centres) StampDisc(b, x, 64, r, kRed);
  return s;
}

TEST(DrawSegment, StampsTheDiscsOfItsSteps) {
  // Both points have y 64, which is pixel row 4. The step between discs grows with the radius: 16
  // for radius 16, 32 for radius 96. The end point gets no disc of its own, so 0 to 160 stops at
  // 144 or at 128. The last row is as long as a single step, and its one disc sits at 32, not at
  // the start.
  struct Row {
    int64_t x1, r;
    std::vector<int64_t> discs;
  };
  const std::vector<Row> rows = {
      {160, 16, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144}},
      {160, 96, {0, 32, 64, 96, 128}},
      {32, 96, {32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x1);
    gdi::Surface s = White(24, 8);
    PixelBuffer b = PixelBuffer::Of(s);
    DrawSegment(b, kRed, 0, 64, row.r, row.x1, 64, row.r);
    std::vector<uint8_t> got(s.bits().begin(), s.bits().end());
    gdi::Surface want = Discs(row.discs, row.r);
    EXPECT_EQ(got, std::vector<uint8_t>(want.bits().begin(), want.bits().end()));
  }
  // Radius 16 at step 16: column 9 holds the last solid centre, column 10
  // (the end point) only the ring of the disc before it.
  gdi::Surface s = White(24, 8);
  PixelBuffer b = PixelBuffer::Of(s);
  DrawSegment(b, kRed, 0, 64, 16, 160, 64, 16);
  EXPECT_EQ(s.Pixel(9, 4), kRed);
  EXPECT_EQ(s.Pixel(10, 4), BlendFromWhite(kRed, 3));
}

TEST(DrawSegment, SteepAndBackwardSegmentsStepAlongTheirMajorAxis) {
  gdi::Surface a = White(8, 24), b = White(8, 24);
  PixelBuffer ba = PixelBuffer::Of(a), bb = PixelBuffer::Of(b);
  DrawSegment(ba, kRed, 64, 320, 16, 64, 0, 16);  // upwards, major y, step -16
  // The start is stamped and the end is not, whatever the direction: 20 discs from y 320 down to
  // 16, none at 0.
  for (int64_t y = 320; y > 0; y -= 16) StampDisc(bb, 64, y, 16, kRed);
  EXPECT_EQ(std::vector<uint8_t>(a.bits().begin(), a.bits().end()),
            std::vector<uint8_t>(b.bits().begin(), b.bits().end()));
}

// Checks the curve from pressure to width in two parts: worked widths for some levels, then the
// limits for every level from 0 to 11. Level 0 ignores the pressure when the last argument is
// false, so its row holds the full pen width throughout.
TEST(PressureToWidth, TableOfLevelsAndPressures) {
  struct Row {
    int32_t penWidth, level;
    std::vector<int32_t> widths;  // for pressures 16, 64, 256, 512, 768, 1024
  };
  const std::vector<Row> rows = {
      {10, 1, {2, 3, 5, 7, 9, 10}},
      {10, 10, {1, 3, 5, 7, 9, 10}},
      {10, 11, {1, 1, 3, 5, 8, 10}},
      {28, 5, {4, 7, 14, 20, 24, 28}},
      {10, 0, {10, 10, 10, 10, 10, 10}},
  };
  const int32_t pressures[] = {16, 64, 256, 512, 768, 1024};
  for (const Row& row : rows) {
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(PressureToWidth(pressures[i], row.level, row.penWidth, false), row.widths[i])
          << "level " << row.level << " width " << row.penWidth << " p " << pressures[i];
    }
  }
  // Full pressure gives the full pen width, except at level 0 with the last argument true, which
  // gives 1. Pressure 0 gives 1 or the whole pen width depending on that argument; mouse strokes,
  // sent with pressure 0, show the same two widths at their first and later points.
  for (int32_t level = 0; level <= 11; ++level) {
    for (int32_t w : {1, 5, 28, 255}) {
      EXPECT_EQ(PressureToWidth(1024, level, w, false), w) << level;
      EXPECT_EQ(PressureToWidth(1024, level, w, true), level == 0 ? 1 : w) << level;
      EXPECT_EQ(PressureToWidth(0, level, w, true), 1);
      EXPECT_EQ(PressureToWidth(0, level, w, false), w);
      // The smallest pressures must not round down to width 0, even for a pen of width 1.
      for (int32_t p : {1, 2, 3, 100}) EXPECT_GE(PressureToWidth(p, level, w, false), 1);
    }
  }
}

TEST(InkStore, MouseStrokesStartThinAndReachThePenWidth) {
  Owner o;
  o.width = 7;
  InkStore ink(&o);
  ink.PenDown(10, 10, 0);
  for (int i = 1; i <= 8; ++i) ink.PenMove(10 + 3 * i, 10, 0);
  ink.PenUp();
  ASSERT_EQ(ink.strokes().size(), 1u);
  const auto& pts = ink.strokes()[0].points;
  // One point from the pen-down and one from each of the 8 moves; the pen-up adds none.
  ASSERT_EQ(pts.size(), 9u);
  EXPECT_EQ(pts[0].width, 1);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i].width, 7);
  EXPECT_EQ(ink.strokes()[0].colour, kRed);
}

TEST(InkStore, TapDrawsNothingLiveAndRendersOneDisc) {
  Owner o;
  InkStore ink(&o);
  auto before = std::vector<uint8_t>(o.surface.bits().begin(), o.surface.bits().end());
  ink.PenDown(20, 30, 0);
  ink.PenUp();
  EXPECT_EQ(std::vector<uint8_t>(o.surface.bits().begin(), o.surface.bits().end()), before);
  EXPECT_TRUE(o.refreshed.empty());
  ASSERT_EQ(ink.strokes().size(), 1u);
  EXPECT_EQ(ink.strokes()[0].points.size(), 1u);

  // The tap is stored although nothing was drawn live, so it becomes visible only when the ink is
  // rendered.
  gdi::Surface got = White(60, 60), want = White(60, 60);
  PixelBuffer g = PixelBuffer::Of(got), w = PixelBuffer::Of(want);
  ink.RenderInk(g, 0, 0, 100);
  StampDisc(w, 20 * 16, 30 * 16, 12, kRed);  // width 1: radius 8, drawn as 12
  EXPECT_EQ(std::vector<uint8_t>(got.bits().begin(), got.bits().end()),
            std::vector<uint8_t>(want.bits().begin(), want.bits().end()));
}

TEST(InkStore, ShortStrokeIsOneStraightPieceLiveAndRendered) {
  Owner o;
  o.width = 4;
  InkStore ink(&o);
  ink.PenDown(10, 10, 0);
  ink.PenMove(30, 40, 0);
  ink.PenMove(50, 12, 0);
  // Three points are too few for the smoothing, which needs six, so nothing is drawn until the pen
  // goes up.
  EXPECT_TRUE(o.refreshed.empty());
  ink.PenUp();
  ASSERT_EQ(o.refreshed.size(), 1u);

  gdi::Surface live = White(200, 100);
  PixelBuffer lb = PixelBuffer::Of(live);
  // The piece runs from the first point to the last, and the middle point (30, 40) leaves no
  // trace. The radius is 8 per unit of width: 8 at the thin start, 4 x 8 = 32 at the end.
  DrawSegment(lb, kRed, 160, 160, 8, 800, 192, 32);
  EXPECT_EQ(std::vector<uint8_t>(o.surface.bits().begin(), o.surface.bits().end()),
            std::vector<uint8_t>(live.bits().begin(), live.bits().end()));

  gdi::Surface got = White(200, 100);
  PixelBuffer gb = PixelBuffer::Of(got);
  ink.RenderInk(gb, 0, 0, 100);
  // Rendering adds a disc at the end point, which the live drawing leaves out. It is stamped over
  // the live picture, so the two must differ by this disc alone.
  StampDisc(lb, 800, 192, 32, kRed);
  EXPECT_EQ(std::vector<uint8_t>(got.bits().begin(), got.bits().end()),
            std::vector<uint8_t>(live.bits().begin(), live.bits().end()));
}

TEST(InkStore, LiveDrawingSmoothsOverSixPointsAndRefreshesItsPiece) {
  Owner o;
  o.width = 2;
  InkStore ink(&o);
  ink.PenDown(0, 0, 0);
  for (int i = 1; i <= 5; ++i) ink.PenMove(6 * i, 0, 0);
  // Six points: x 0..30, widths 1,2,2,2,2,2 -> head (0, 0, 8), smoothed
  // ((0+6+12+18+24+30) x 16 + 3) / 6 = 240, radius (8 + 5 x 16 + 3) / 6 = 15.
  gdi::Surface want = White(200, 100);
  PixelBuffer wb = PixelBuffer::Of(want);
  DrawSegment(wb, kRed, 0, 0, 8, 240, 0, 15);
  EXPECT_EQ(std::vector<uint8_t>(o.surface.bits().begin(), o.surface.bits().end()),
            std::vector<uint8_t>(want.bits().begin(), want.bits().end()));
  ASSERT_EQ(o.refreshed.size(), 1u);
  // This is {-1, -2, 17, 2}. Each side is widened by twice a disc radius, 16 for the head on the
  // left and 30 elsewhere; the added 15 rounds right and bottom up, while the shift rounds the
  // negative left and top down. The rectangle reaches the owner unclipped, so it may start outside
  // the surface.
  EXPECT_EQ(o.refreshed[0], (gdi::Rect{(0 - 16) >> 4, (0 - 30) >> 4, (240 + 30 + 15) >> 4,
                                       (0 + 30 + 15) >> 4}));
}

TEST(InkStore, UndoRedoAndEraser) {
  Owner o;
  InkStore ink(&o);
  for (int k = 0; k < 3; ++k) {  // three vertical strokes at x 10, 20, 30
    ink.PenDown(10 + 10 * k, 0, 0);
    ink.PenMove(10 + 10 * k, 50, 0);
    ink.PenUp();
  }
  ink.PenDown(100, 100, 0);  // a tap far away
  ink.PenUp();
  // The tap goes too, though the eraser passes nowhere near it, because one-point strokes are
  // erased by any gesture.
  EXPECT_TRUE(ink.EraseAlong({0, 25}, {40, 25}));  // one gesture over the three and the tap
  EXPECT_EQ(ink.VisibleStrokes(), 0u);
  EXPECT_TRUE(ink.Serialize(false).empty());  // all hidden: nothing to write
  // Repeated with a target rectangle set, so the empty result does not hang on the rectangle being
  // unset.
  ink.SetTargetRect({0, 0, 200, 100});
  EXPECT_TRUE(ink.Serialize(false).empty());

  // One gesture hid four strokes, yet each Undo brings back just one: every hidden stroke is an
  // action of its own.
  for (size_t restored = 1; restored <= 4; ++restored) {
    EXPECT_TRUE(ink.Undo());
    EXPECT_EQ(ink.VisibleStrokes(), restored);
  }
  EXPECT_TRUE(ink.Undo());  // undoes the tap's drawing
  EXPECT_EQ(ink.VisibleStrokes(), 3u);
  EXPECT_TRUE(ink.CanRedo());
  EXPECT_TRUE(ink.Redo());
  EXPECT_EQ(ink.VisibleStrokes(), 4u);
  EXPECT_TRUE(ink.Undo());
  ink.PenDown(5, 5, 0);  // a pen-down makes undone actions unrecoverable
  EXPECT_FALSE(ink.CanRedo());
  EXPECT_FALSE(ink.Redo());
  ink.PenUp();
  // The three lines and the new tap. The first tap stays undone for good, since the pen-down
  // dropped its redo.
  EXPECT_EQ(ink.VisibleStrokes(), 4u);

  EXPECT_TRUE(ink.EraseAlong({150, 0}, {160, 0}));  // far from the lines, but the new tap goes
  EXPECT_EQ(ink.VisibleStrokes(), 3u);
}

TEST(InkStore, EraserTouchingAndCollinearCountAndOnePointStrokesAlwaysGo) {
  Owner o;
  InkStore ink(&o);
  ink.PenDown(10, 10, 0);
  ink.PenMove(20, 10, 0);
  ink.PenUp();
  // The stroke lies on y 10 from x 10 to 20, and this gesture ends at (5, 5), short of it. The
  // result false means that nothing was hidden.
  EXPECT_FALSE(ink.EraseAlong({0, 0}, {5, 5}));
  EXPECT_TRUE(ink.EraseAlong({20, 10}, {30, 40}));  // touches the end point
  // The stroke must be visible again before the next gesture, as only a stroke it hides makes
  // EraseAlong return true.
  ink.Undo();
  EXPECT_TRUE(ink.EraseAlong({15, 10}, {40, 10}));  // collinear overlap
  ink.Undo();
  ink.PenDown(150, 90, 0);
  ink.PenUp();
  EXPECT_TRUE(ink.EraseAlong({0, 0}, {1, 0}));  // only the tap
  EXPECT_EQ(ink.VisibleStrokes(), 1u);
  EXPECT_TRUE(ink.Undo());
  EXPECT_EQ(ink.VisibleStrokes(), 2u);
}

TEST(InkStore, ThirtyTwoByteExample) {
  InkStore ink;
  // Little-endian 16-bit values: the target rectangle 0, 0, 30, 40, then the stroke count at byte
  // 8. The record starts at byte 12 with the colour, the point count 2 and the length 20, which
  // covers the record from its colour on: 8 + 2 x 6. Each point is width, x, y.
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x28, 0x00,
                                      0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x14, 0x00, 0x03, 0x00, 0x0A, 0x00,
                                      0x14, 0x00, 0x04, 0x00, 0x0B, 0x00, 0x15, 0x00};
  ASSERT_TRUE(ink.Parse(bytes));
  EXPECT_EQ(ink.targetRect(), (InkRect{0, 0, 30, 40}));
  ASSERT_EQ(ink.strokes().size(), 1u);
  EXPECT_EQ(ink.strokes()[0].colour, kRed);
  EXPECT_EQ(ink.strokes()[0].points, (std::vector<InkPoint>{{10, 20, 3}, {11, 21, 4}}));
  // Right and bottom are one past the largest coordinates, 11 and 21. The pen widths do not
  // enlarge the bounds.
  EXPECT_EQ(ink.bounds(), (InkRect{10, 20, 12, 22}));
  EXPECT_EQ(ink.Serialize(false), bytes);
  EXPECT_EQ(ink.Serialize(true), bytes);
}

TEST(InkStore, NormalisedFormIsRelativeToTheTargetRect) {
  InkStore ink;
  // The target rectangle starts at (5, 6), so the point (10, 20) becomes (5, 14) and the rectangle
  // 0, 0, 30, 40; the width 3 stays.
  const std::vector<uint8_t> bytes = {5, 0, 6, 0, 35, 0, 46, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0,
                                      1, 0, 14, 0, 3, 0, 10, 0, 20, 0};
  ASSERT_TRUE(ink.Parse(bytes));
  const std::vector<uint8_t> normal = ink.Serialize(true);
  const std::vector<uint8_t> want = {0, 0, 0, 0, 30, 0, 40, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0,
                                     1, 0, 14, 0, 3, 0, 5, 0, 14, 0};
  EXPECT_EQ(normal, want);
  // Normalize gives the ink itself the relative form, so the plain Serialize afterwards writes the
  // same bytes.
  EXPECT_TRUE(ink.Normalize());
  EXPECT_EQ(ink.targetRect(), (InkRect{0, 0, 30, 40}));
  EXPECT_EQ(ink.Serialize(false), want);
}

TEST(InkStore, ParseKeepsTheCompleteRecordsOfHostileData) {
  // A header of 12 bytes and two records of 14, at bytes 12 and 26, 40 in all. In the first record
  // the point count is at 16 and the length at 18; the second has its length at 32.
  const std::vector<uint8_t> two = {0, 0, 0, 0, 30, 0, 40, 0, 2, 0, 0, 0,
                                    0xFF, 0, 0, 0, 1, 0, 14, 0, 3, 0, 10, 0, 20, 0,
                                    0, 0xFF, 0, 0, 1, 0, 14, 0, 4, 0, 11, 0, 21, 0};
  struct Row {
    const char* what;
    std::vector<uint8_t> data;
    size_t strokes;  // 0: Parse refuses
  };
  auto with = [&](size_t at, std::vector<uint8_t> patch) {
    std::vector<uint8_t> d = two;
    for (size_t i = 0; i < patch.size(); ++i) d[at + i] = patch[i];
    return d;
  };
  // Parsing stops at the first record that does not hold together and keeps those before it; with
  // none kept it refuses. A length of 13 is below the 8 + 6 = 14 that one point needs, and 15 in
  // the second record would end at byte 41 of 40. With length 16 in the first record the next is
  // read from byte 28, where it finds 14 points in a length of 4, so only one stroke is left.
  const std::vector<Row> rows = {
      {"whole", two, 2},
      {"truncated in the second record", std::vector<uint8_t>(two.begin(), two.end() - 1), 1},
      {"truncated in the first header", std::vector<uint8_t>(two.begin(), two.begin() + 15), 0},
      {"header under 12 bytes", std::vector<uint8_t>(two.begin(), two.begin() + 11), 0},
      {"count zero", with(8, {0, 0}), 0},
      {"negative count", with(8, {0xFF, 0xFF}), 0},
      {"count past the records", with(8, {0xFF, 0x7F}), 2},
      {"negative point count", with(16, {0xFF, 0xFF}), 0},
      {"length short of the points", with(18, {13, 0}), 0},
      {"negative length", with(18, {0xF0, 0xFF}), 0},
      {"length past the data", with(32, {15, 0}), 1},
      {"longer length skips bytes", with(18, {16, 0}), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InkStore ink;
    // Set beforehand to show that refused data leaves the store's target rectangle as it was.
    ink.SetTargetRect({1, 2, 3, 4});
    EXPECT_EQ(ink.Parse(row.data), row.strokes != 0);
    EXPECT_EQ(ink.strokes().size(), row.strokes);
    if (row.strokes == 0) {
      EXPECT_EQ(ink.targetRect(), (InkRect{1, 2, 3, 4}));
    }
    // Whatever was kept must also go through rendering; no pixels are compared.
    gdi::Surface s = White(64, 64);
    PixelBuffer b = PixelBuffer::Of(s);
    ink.RenderInk(b, 0, 0, 100);
  }
}

TEST(InkStore, RenderAtScaleOneInADoubleWidthBuffer) {
  InkStore ink;
  const std::vector<uint8_t> bytes = {0, 0, 0, 0, 30, 0, 40, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0,
                                      2, 0, 20, 0, 3, 0, 10, 0, 20, 0, 4, 0, 25, 0, 30, 0};
  ASSERT_TRUE(ink.Parse(bytes));
  // The target rectangle is 30 x 40. The ink must not be stretched to fill the wider buffer: both
  // buffers show the same pixels in columns 0 to 29, and the rest stays white.
  gdi::Surface wide = White(60, 40), exact = White(30, 40);
  PixelBuffer wb = PixelBuffer::Of(wide), eb = PixelBuffer::Of(exact);
  ink.RenderInk(wb, 0, 0, 100);
  ink.RenderInk(eb, 0, 0, 100);
  gdi::Surface want = White(30, 40);
  PixelBuffer want_b = PixelBuffer::Of(want);
  DrawSegment(want_b, kRed, 160, 320, 24, 400, 480, 32);
  StampDisc(want_b, 400, 480, 32, kRed);
  // Guards against a pass in which every picture is blank.
  bool anyInk = false;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      gdi::ColorRef expect = x < 30 ? want.Pixel(x, y) : gdi::kWhite;
      ASSERT_EQ(wide.Pixel(x, y), expect) << x << "," << y;
      if (x < 30) {
        ASSERT_EQ(exact.Pixel(x, y), expect);
      }
      anyInk = anyInk || expect != gdi::kWhite;
    }
  }
  EXPECT_TRUE(anyInk);
}

TEST(InkStore, WidthsAreDrawnWithinOneTo255) {
  auto render = [](uint16_t width) {
    InkStore ink;
    std::vector<uint8_t> d = {0, 0, 0, 0, 44, 1, 44, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                              1, 0, 14, 0, 0, 0, 50, 0, 50, 0};  // target 300 x 300
    // The width is the first value of the only point, at bytes 20 and 21, low byte first.
    d[20] = static_cast<uint8_t>(width);
    d[21] = static_cast<uint8_t>(width >> 8);
    EXPECT_TRUE(ink.Parse(d));
    gdi::Surface s = White(300, 300);
    PixelBuffer b = PixelBuffer::Of(s);
    ink.RenderInk(b, 0, 0, 100);
    return std::vector<uint8_t>(s.bits().begin(), s.bits().end());
  };
  // 65535 is drawn as 255, not as 1, so the stored width counts as unsigned. The last check shows
  // that one unit of width near the limit changes the picture, without which the two equalities
  // would prove little.
  EXPECT_EQ(render(65535), render(255));
  EXPECT_EQ(render(0), render(1));
  EXPECT_NE(render(255), render(254));
}

TEST(InkStore, WorkBudgetEndsARenderEarlyAndTheSameWayEveryTime) {
  InkStore ink;
  std::vector<uint8_t> d = {0, 0, 0, 0, 100, 0, 100, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                            2, 0, 20, 0, 9, 0, 0, 0, 50, 0, 9, 0, 99, 0, 50, 0};
  ASSERT_TRUE(ink.Parse(d));
  auto render = [&](uint64_t units) {
    gdi::Surface s = White(100, 100);
    // Rendering uses the budget up, so each run gets a fresh one. 3000 units must end between
    // nothing and the whole stroke, and at the same pixel on each run.
    WorkBudget budget(units);
    PixelBuffer b = PixelBuffer::Of(s, &budget);
    ink.RenderInk(b, 0, 0, 100);
    return std::vector<uint8_t>(s.bits().begin(), s.bits().end());
  };
  EXPECT_EQ(render(3000), render(3000));
  EXPECT_NE(render(3000), render(UINT64_MAX));
  EXPECT_NE(render(3000), render(0));
  gdi::Surface white = White(100, 100);
  EXPECT_EQ(render(0), std::vector<uint8_t>(white.bits().begin(), white.bits().end()));
}

TEST(InkStore, LongStrokeIsClosedAtTheRecordLimitAndGoesOn) {
  Owner o(800, 100);
  o.colour = kBlue;
  InkStore ink(&o);
  ink.PenDown(0, 0, 0);
  // With the pen-down this makes 6001 points. One record for them would need 8 + 6 x 6001 = 36014
  // bytes, more than the 32767 a signed 16-bit length can hold.
  const int moves = 6000;
  for (int i = 1; i <= moves; ++i) ink.PenMove(i % 700, i % 90, 0);
  ink.PenUp();
  ASSERT_EQ(ink.strokes().size(), 2u);
  const auto& a = ink.strokes()[0].points;
  const auto& b = ink.strokes()[1].points;
  EXPECT_EQ(a.size(), kMaxStrokePoints);
  // The second stroke repeats the last point of the first, so that the line has no gap. That point
  // counts twice, which makes the total 6002.
  EXPECT_EQ(b.front(), a.back());
  EXPECT_EQ(a.size() + b.size(), static_cast<size_t>(moves + 2));
  EXPECT_EQ(ink.strokes()[1].colour, kBlue);
  ink.SetTargetRect({0, 0, 800, 100});
  InkStore back;
  ASSERT_TRUE(back.Parse(ink.Serialize(false)));
  ASSERT_EQ(back.strokes().size(), 2u);
  EXPECT_EQ(back.strokes()[0].points, a);
  EXPECT_EQ(back.strokes()[1].points, b);
  EXPECT_TRUE(ink.Undo());  // the second piece, then the first
  EXPECT_EQ(ink.VisibleStrokes(), 1u);
}

// A move or pen-up without a pen-down must leave the store empty: no stroke, nothing to undo,
// default bounds, and false from the calls that need points.
TEST(InkStore, PenEventsWithoutAStrokeAreIgnored) {
  Owner o;
  InkStore ink(&o);
  ink.PenMove(10, 10, 0);
  ink.PenUp();
  EXPECT_TRUE(ink.strokes().empty());
  EXPECT_FALSE(ink.Undo());
  EXPECT_FALSE(ink.ComputeBounds());
  EXPECT_EQ(ink.bounds(), InkRect{});
  EXPECT_FALSE(ink.Normalize());
}

}  // namespace
}  // namespace velumar::handwriting
