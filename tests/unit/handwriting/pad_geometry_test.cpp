// The handwriting windows' arithmetic: the pad's view transform and wheel
// zoom, both result rectangles, output sizes, the popup's and the palette's
// placement and the pen-width dialog's rules, on worked numbers.
#include <gtest/gtest.h>

#include "handwriting/pad_geometry.h"

namespace velumar::handwriting {
namespace {

TEST(ViewTransformTest, OneHundredPercentIsTheIdentityBothWays) {
  ViewTransform t = ViewTransform::Centred({1920, 1080});
  EXPECT_EQ(t.canvasCentre, (gdi::Point{960, 540}));
  // The points left of and above the centre are where the truncating
  // division went one pixel off.
  for (int32_t d : {-961, -129, -128, -65, -64, -2, -1, 0, 1, 63, 64, 127, 128, 959}) {
    const gdi::Point v{960 + d, 540 + d};
    EXPECT_EQ(t.ToCanvas(v), v) << d;
    EXPECT_EQ(t.ToView(v), v) << d;
  }
  // Odd virtual sizes round their middle up.
  EXPECT_EQ(ViewTransform::Centred({801, 601}).viewCentre, (gdi::Point{401, 301}));
}

TEST(ViewTransformTest, ZoomedMappingsFollowTheFormulas) {
  struct Case {
    int32_t zoom, view, canvas, backToView;
  } cases[] = {
      // zoom 256 (200 %): c = floor((d * 128 + 128) / 256) + 500.
      {256, 500, 500, 500},
      {256, 501, 501, 502},  // (128 + 128) / 256 = 1
      {256, 499, 500, 500},  // (-128 + 128) / 256 = 0
      {256, 498, 499, 498},  // floor(-128 / 256) = -1
      // zoom 64 (50 %): c = floor((d * 128 + 32) / 64) + 500; v = floor((c' * 64 + 64) / 128).
      {64, 510, 520, 510},
      {64, 490, 480, 490},
      {64, 499, 498, 499},  // floor(-96 / 64) = -2
      // zoom 200: c = floor((d * 128 + 100) / 200).
      {200, 600, 564, 600},
      {200, 400, 436, 400},
  };
  for (const Case& c : cases) {
    ViewTransform t{c.zoom, {500, 500}, {500, 500}};
    EXPECT_EQ(t.ToCanvas({c.view, c.view}).x, c.canvas) << c.zoom << " " << c.view;
    EXPECT_EQ(t.ToView({c.canvas, c.canvas}).x, c.backToView) << c.zoom << " " << c.canvas;
  }
}

TEST(ViewTransformTest, WheelStepsAndLimits) {
  struct Case {
    int32_t zoom, delta, expected;
    bool changed;
  } cases[] = {
      {128, 120, 144, true},   // zoom >> 3
      {128, -120, 112, true},
      {128, 29, 128, false},   // the dead zone
      {128, -29, 128, false},
      {128, 30, 144, true},
      {392, 120, 440, true},   // 48 from 392 up
      {391, 120, 439, true},   // 391 >> 3 = 48 as well
      {500, 120, 512, true},   // not above 512
      {512, 120, 512, false},
      {31, -120, 27, true},    // 4 below 32
      {18, -120, 16, true},    // not below 16
      {16, -120, 16, false},
      {16, 120, 20, true},
  };
  for (const Case& c : cases) {
    ViewTransform t{c.zoom, {960, 540}, {960, 540}};
    EXPECT_EQ(t.Wheel({300, 200}, c.delta), c.changed) << c.zoom << " " << c.delta;
    EXPECT_EQ(t.zoom, c.expected) << c.zoom << " " << c.delta;
  }
}

TEST(ViewTransformTest, WheelKeepsThePointUnderTheCursor) {
  ViewTransform t = ViewTransform::Centred({1920, 1080});
  const gdi::Point cursor{300, 200};
  for (int i = 0; i < 12; ++i) {
    const gdi::Point under = t.ToCanvas(cursor);
    ASSERT_TRUE(t.Wheel(cursor, i < 8 ? 120 : -240));
    EXPECT_EQ(t.canvasCentre, under);
    EXPECT_EQ(t.viewCentre, cursor);
    EXPECT_EQ(t.ToView(under), cursor);
  }
}

TEST(ResultRectTest, PadAndDialogMarginsAndEdges) {
  using R = std::optional<AreaRect>;
  const AreaRect area{0, 0, 1000, 800};
  struct Case {
    InkRect bounds;
    AreaRect pad, dialog;
  } cases[] = {
      {{100, 200, 300, 260}, {80, 180, 320, 280}, {80, 180, 320, 280}},
      {{5, 10, 50, 60}, {2, 2, 70, 80}, {0, 0, 70, 80}},
      {{900, 700, 990, 795}, {880, 680, 998, 798}, {880, 680, 1000, 800}},
      // Just inside the inner 22 pixels: the pad keeps the margin.
      {{23, 23, 977, 777}, {3, 3, 997, 797}, {3, 3, 997, 797}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadResultRect(area, c.bounds, true), R(c.pad));
    EXPECT_EQ(DialogResultRect(1000, 800, c.bounds, true), R(c.dialog));
  }
  // An ink without a visible point gives nothing; so does no ink at all.
  EXPECT_EQ(PadResultRect(area, std::nullopt, true), R());
  EXPECT_EQ(PadResultRect(area, std::nullopt, false), R());
  EXPECT_EQ(DialogResultRect(1000, 800, std::nullopt, true), R());
  EXPECT_EQ(DialogResultRect(1000, 800, std::nullopt, false), R());
  // A writing area that is not at the origin (the container on the pad).
  EXPECT_EQ(PadResultRect({40, 30, 740, 530}, InkRect{100, 100, 200, 150}, true),
            R({80, 80, 220, 170}));
  EXPECT_EQ(PadResultRect({40, 30, 740, 530}, InkRect{41, 31, 739, 529}, true),
            R({42, 32, 738, 528}));
}

TEST(ResultRectTest, PreviewScalingRoundsUp) {
  EXPECT_EQ(ScaleAboutTopLeft({80, 180, 320, 280}, 50), (AreaRect{80, 180, 200, 230}));
  EXPECT_EQ(ScaleAboutTopLeft({0, 0, 101, 3}, 50), (AreaRect{0, 0, 51, 2}));
  EXPECT_EQ(ScaleAboutTopLeft({10, 10, 110, 60}, 25), (AreaRect{10, 10, 35, 23}));
  EXPECT_EQ(ScaleAboutTopLeft({10, 10, 110, 60}, 100), (AreaRect{10, 10, 110, 60}));
}

TEST(PopupSizeTest, DisplaySizes) {
  struct Case {
    int32_t w, h, pw, ph, pageMode;
    gdi::Point expected;
  } cases[] = {
      {400, 100, 100, 50, 100, {100, 25}},  // fitted: c = 0.25
      {400, 100, 800, 400, 50, {400, 100}},  // a larger predefined size keeps the written one
      {300, 200, 100, 100, 100, {100, 67}},  // c = 1/3: 66.67 rounds to 67
      {400, 100, 0, 50, 50, {200, 50}},      // one side 0: no predefined size, PageMode
      {400, 100, 0, 0, 75, {300, 75}},
      {400, 100, 0, 0, 25, {100, 25}},
      {400, 100, 0, 0, 400, {400, 100}},  // 400 is not below 400
      {400, 100, 0, 0, 24, {400, 100}},
      {5, 100, 0, 0, 50, {5, 100}},  // a side under 6
      {7, 9, 0, 0, 50, {3, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PopupDisplaySize(c.w, c.h, c.pw, c.ph, c.pageMode), c.expected)
        << c.w << "x" << c.h << " " << c.pw << "x" << c.ph << " " << c.pageMode;
}

TEST(PopupPlacementTest, SizePositionAndMonitor) {
  const std::vector<gdi::Rect> one{{0, 0, 1280, 1024}};
  struct Case {
    int32_t w, h;
    gdi::Point stored;
    gdi::Rect client;
    bool resizable;
  } cases[] = {
      {600, 400, {0, 0}, {340, 292, 940, 732}, false},     // centred, band added
      {0, 0, {0, 0}, {240, 192, 1040, 832}, true},          // 800 x 640 by default
      {600, 0, {0, 0}, {340, 192, 940, 832}, true},         // only one side given
      {600, 400, {1000, 10}, {340, 292, 940, 732}, false},  // x above 999: ignored
      {600, 400, {999, 799}, {999, 799, 1599, 1239}, false},
      {600, 400, {1, 0}, {340, 292, 940, 732}, false},      // y below 1
      {3200, 2400, {0, 0}, {0, 0, 1280, 1024}, false},      // limited to the monitor
  };
  for (const Case& c : cases) {
    PopupPlacement p = PlacePopup(c.w, c.h, one, 0, one[0], c.stored);
    EXPECT_EQ(p.client, c.client) << c.w << "x" << c.h << " " << c.stored.x;
    EXPECT_EQ(p.resizable, c.resizable);
    EXPECT_EQ(p.canvasWidth, 1280);
    EXPECT_EQ(p.canvasHeight, 984);
  }
  // Two monitors: the one right of the primary is chosen.
  const std::vector<gdi::Rect> two{{0, 0, 1024, 768}, {1024, 0, 2944, 1080}};
  PopupPlacement p = PlacePopup(600, 400, two, 0, {0, 0, 2944, 1080}, {0, 0});
  EXPECT_EQ(p.monitor, two[1]);
  EXPECT_EQ(p.client, (gdi::Rect{1684, 320, 2284, 760}));
  EXPECT_EQ(p.canvasHeight, 1040);
  // A monitor left of the primary is found by the probe just left of it.
  const std::vector<gdi::Rect> left{{0, 0, 1024, 768}, {-1280, 0, 0, 1024}};
  EXPECT_EQ(PlacePopup(600, 400, left, 0, {-1280, 0, 1024, 1024}, {0, 0}).monitor, left[1]);
}

TEST(PaletteTest, PlacedClampedAndShownNarrower) {
  const gdi::Rect pad{0, 0, 1920, 1080};
  using P = std::optional<int32_t>;
  struct Case {
    gdi::Rect pad;
    P x, y;
    gdi::Rect expected;
  } cases[] = {
      {pad, {}, {}, {960, 100, 1304, 174}},           // the middle, 100 below the top
      {pad, 10, 20, {10, 20, 354, 94}},
      {pad, 1900, 1070, {1510, 1006, 1854, 1080}},    // pulled in for all 410 x 74
      {pad, -50, -5, {0, 0, 344, 74}},
      {{1920, 0, 2720, 600}, 3000, 700, {390, 526, 734, 600}},  // screen to client
      {{1920, 0, 2720, 600}, {}, {}, {390, 100, 734, 174}},  // 410 wide from the middle
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacePalette(c.x, c.y, c.pad), c.expected);
}

TEST(PenWidthTest, ShownAndAccepted) {
  EXPECT_EQ(PenWidthShown(0), 4);
  EXPECT_EQ(PenWidthShown(1), 4);
  EXPECT_EQ(PenWidthShown(2), 2);
  EXPECT_EQ(PenWidthShown(28), 28);
  EXPECT_EQ(PenWidthShown(40), 28);
  struct Case {
    const char* typed;
    std::optional<int32_t> width;
  } cases[] = {{"1", {}},  {"29", {}},   {"260", {}}, {"", {}},   {"abc", {}},
               {"2", 2},   {"28", 28},   {"9", 9},    {"09", 9},  {" 7x", 7},
               {"-5", {}}, {"99999999999999", {}}};
  for (const Case& c : cases) EXPECT_EQ(AcceptedPenWidth(c.typed), c.width) << c.typed;
  EXPECT_EQ(LeadingDecimal("-12ab"), std::optional<int64_t>(-12));
  EXPECT_EQ(LeadingDecimal("x12"), std::nullopt);
}

}  // namespace
}  // namespace velumar::handwriting
