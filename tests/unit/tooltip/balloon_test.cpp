// The balloon: size, placement on one or more monitors, and every pixel of
// its picture and shape against a model of its geometry written out here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/text.h"
#include "tooltip/balloon.h"

namespace velumar::tooltip {
namespace {

using gdi::ColorRef;
using gdi::Point;
using gdi::Rect;

// A block grows by 28 pixels in width and 44 in height, 16 of the latter for the pointing
// triangle. The window is 2 pixels larger again each way, hence 100 + 28 + 2 = 130 and 36 + 44 + 2
// = 82.
TEST(Balloon, WindowSizeForABlock) {
  BalloonSize s = SizeForBlock(BlockSize{100, 36});
  EXPECT_EQ(s.width + 2, 130);
  EXPECT_EQ(s.height + 2, 82);
  BalloonSize empty = SizeForBlock(BlockSize{0, 0});
  EXPECT_EQ(empty.width, 28);
  EXPECT_EQ(empty.height, 44);
}

TEST(Balloon, PlacementTable) {
  const Rect primary{0, 0, 1280, 1024};
  const Rect second{1280, 0, 2560, 1024};
  const Rect below{0, 1024, 1280, 2048};
  const BalloonSize size{78, 70};
  struct Row {
    Point anchor;
    Rect monitor;
    Point at;
    // Adding 1 means the balloon opens to the right of the anchor, adding 2 that it opens
    // downwards, so 0 is up and left and 3 is down and right.
    int32_t direction;
  } rows[] = {
      {{640, 512}, primary, {582, 446}, 0},  // up and left, moved by the shadow
      {{10, 512}, primary, {0, 442}, 1},     // near the left edge: to the right, clamped
      {{50, 512}, primary, {34, 442}, 1},
      {{640, 20}, primary, {582, 24}, 2},  // near the top: opens downwards
      {{10, 20}, primary, {0, 20}, 3},
      {{1275, 512}, primary, {1206, 446}, 0},  // at the right edge: clamped to it
      {{1275, 1020}, primary, {1206, 954}, 0},
      {{1290, 512}, second, {1280, 442}, 1},  // the second monitor's left edge
      {{1400, 512}, second, {1342, 446}, 0},
      {{640, 1040}, below, {582, 1044}, 2},  // a monitor starting at 1024: its top
  };
  for (const Row& r : rows) {
    Placement p = Place(r.anchor, size, r.monitor);
    EXPECT_EQ(p.direction, r.direction) << r.anchor.x << "," << r.anchor.y;
    // Direction 0 puts the left edge at 640 - 78 + 20 = 582 and the top at 512 - 70 + 4 = 446. At
    // the right edge the rectangle may end 4 pixels past the monitor, 1206 + 78 = 1284, because
    // only the shadow lies there.
    EXPECT_EQ(p.rect, (Rect{r.at.x, r.at.y, r.at.x + 78, r.at.y + 70}))
        << r.anchor.x << "," << r.anchor.y;
  }
}

TEST(Balloon, MonitorHoldingThePointElseTheNearest) {
  const std::vector<Rect> monitors{{0, 0, 1280, 1024}, {1280, 0, 2560, 1024}};
  EXPECT_EQ(MonitorFor({100, 100}, monitors), monitors[0]);
  // Right and bottom edges are exclusive, so x = 1280 belongs to the second monitor alone.
  EXPECT_EQ(MonitorFor({1280, 100}, monitors), monitors[1]);
  EXPECT_EQ(MonitorFor({3000, 512}, monitors), monitors[1]);
  EXPECT_EQ(MonitorFor({-50, 2000}, monitors), monitors[0]);
  // Without monitors there is no nearest one, and the result is an empty rectangle.
  EXPECT_TRUE(MonitorFor({0, 0}, {}).empty());
}

// The model: which window pixels the balloon and its shadow hold, and the
// colour Painting gives each pixel, for glyph-free markup.
struct Model {
  // The size as SizeForBlock gives it, without the 2 extra window pixels: 78 x 70 for an 80 x 72
  // window.
  int32_t w, h, direction;
  Point anchor;  // in the window

  // A rectangle with corners of radius 8, leaving 4 pixels for the shadow and 16 for the triangle
  // above or below it. Negative coordinates are valid input, since the shadow and frame tests ask
  // about pixels outside the window.
  bool Body(int64_t x, int64_t y) const {
    const int64_t top = Up() ? 0 : 16, bottom = Up() ? h - 4 - 16 : h - 4;
    const int64_t x2 = w - 4 + 1, y2 = bottom + 1;
    if (x < 0 || x >= x2 || y < top || y >= y2) return false;
    // Doubled: centre 2x + 1, corner centres 16 inside each side.
    const int64_t cx = 2 * x + 1, cy = 2 * y + 1;
    // The distance is zero between the corner centres and grows only towards the sides, so the
    // circle test cuts just the corners. Pixel (0, 0) gives 15 and 15, and 450 exceeds 256:
    // outside. Pixel (2, 2) gives 11 and 11, and 242 is inside.
    const int64_t dx = std::max<int64_t>({16 - cx, 0, cx - (2 * x2 - 16)});
    const int64_t dy = std::max<int64_t>({2 * top + 16 - cy, 0, cy - (2 * y2 - 16)});
    return dx * dx + dy * dy <= 256;
  }
  // The tip is the anchor and the base is 12 pixels wide on the edge of the body facing it, 16
  // pixels in from the side. The tip may lie outside the window: an anchor at y = 20 with the
  // window's top at 24 gives -4.
  bool Triangle(int64_t x, int64_t y) const {
    const int64_t baseY = Up() ? h - 4 - 16 : 16;
    const int64_t bw = w - 4;
    const int64_t b1 = Left() ? bw - 28 : 16, b2 = Left() ? bw - 16 : 28;
    const int64_t px = 2 * x + 1, py = 2 * y + 1;
    const int64_t ax = 2 * anchor.x, ay = 2 * anchor.y;
    // The cross product's sign tells on which side of the directed edge the pixel centre lies;
    // zero means on the edge.
    auto side = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
      return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
    };
    const int64_t s1 = side(ax, ay, 2 * b1, 2 * baseY),
                  s2 = side(2 * b1, 2 * baseY, 2 * b2, 2 * baseY),
                  s3 = side(2 * b2, 2 * baseY, ax, ay);
    // Both signs are accepted because the corners run clockwise or anticlockwise depending on the
    // direction. Points on an edge count as inside.
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
  }
  bool InBalloon(int64_t x, int64_t y) const { return Body(x, y) || Triangle(x, y); }
  bool InShadow(int64_t x, int64_t y) const { return InBalloon(x - 4, y - 4); }
  bool Up() const { return direction < 2; }
  bool Left() const { return direction == 0 || direction == 2; }
  // Splits the width into 64 bands of one colour each. With w = 78 the width is 75, and band 10
  // runs from 750 / 64 = 11 up to, but not including, 825 / 64 = 12. Band 0 is the pure left
  // colour, while band 63 still holds one 64th of it.
  ColorRef Gradient(int64_t x, ColorRef from, ColorRef to) const {
    const int64_t width = w - 3;
    int64_t band = -1;
    for (int64_t t = 0; t < 64; ++t)
      if (t * width / 64 <= x && x < (t + 1) * width / 64) band = t;
    auto mix = [band](int a, int b) {
      return static_cast<uint8_t>((a * (64 - band) + b * band) >> 6);
    };
    return gdi::Rgb(mix(gdi::RedOf(from), gdi::RedOf(to)),
                    mix(gdi::GreenOf(from), gdi::GreenOf(to)),
                    mix(gdi::BlueOf(from), gdi::BlueOf(to)));
  }
};

class BalloonPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gdi::FontFileOf(BaseFont(96).face).empty()) {
      // A missing font fails the test on the build server, where a skip could go unnoticed, and
      // only skips it elsewhere. The null check must come first, as std::string can't be built
      // from a null pointer.
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << "the AR PL UMing CN face is not installed";
      GTEST_SKIP() << "the AR PL UMing CN face is not installed";
    }
  }
};

TEST_F(BalloonPicture, EveryPixelInEachDirectionAtTheEdgeAndOnASecondMonitor) {
  // Lines: a 50-pixel rule, then a centred 20-pixel one: block 50 x 26.
  const std::string markup = "<ct=0xff><hr=50><br><al_c><ct=0xff0000><hr=20>";
  const BalloonColours colours{0x20F0E0, 0xC0A000};
  const std::vector<Rect> monitors{{0, 0, 1280, 1024}, {1280, 0, 2560, 1024}};
  struct Row {
    Point anchor;
    int32_t direction;
  } rows[] = {{{640, 512}, 0},  {{10, 512}, 1},   {{640, 20}, 2}, {{10, 20}, 3},
              {{1279, 512}, 0}, {{1290, 512}, 1}, {{3000, 40}, 2}};
  for (const Row& r : rows) {
    auto b = MakeBalloon(markup, r.anchor, MonitorFor(r.anchor, monitors), colours);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->block, (BlockSize{50, 26}));
    ASSERT_EQ(b->placement.direction, r.direction);
    ASSERT_EQ(b->windowWidth, 80);
    ASSERT_EQ(b->windowHeight, 72);
    // The anchor is moved into window coordinates by subtracting the placed rectangle's corner, so
    // clamped placements are modelled with their slanted triangle.
    const Model m{78,
                  70,
                  r.direction,
                  {r.anchor.x - b->placement.rect.left, r.anchor.y - b->placement.rect.top}};
    const int32_t textTop = 12 + (m.Up() ? 0 : 16);
    for (int32_t y = 0; y < 72; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        ColorRef want = gdi::kWhite, mark = kShapeUnpainted;
        // The balloon is tested before the shadow because it covers the shadow wherever they
        // overlap.
        if (m.InBalloon(x, y)) {
          mark = kShapeBalloon;
          // A balloon pixel belongs to the frame when one of its four direct neighbours is
          // outside. Body and triangle count as one shape here, so no line is drawn where they
          // join.
          const bool frame = !m.InBalloon(x - 1, y) || !m.InBalloon(x + 1, y) ||
                             !m.InBalloon(x, y - 1) || !m.InBalloon(x, y + 1);
          if (frame) {
            want = 0x000000;
          } else if (y == textTop + 6 && x >= 12 && x < 62) {
            // Colours hold red in the lowest byte, so this is the red of <ct=0xff>. The rule sits
            // at half the 13-pixel line height, row 6, and the second at 13 + 6 = 19.
            want = 0x0000FF;
          } else if (y == textTop + 19 && x >= 12 + 15 && x < 12 + 35) {  // (51 - 20) / 2
            want = 0xFF0000;
          } else {
            want = m.Gradient(x, colours.left, colours.right);
          }
        } else if (m.InShadow(x, y)) {
          mark = kShapeShadow;
          want = 0x808080;
        }
        ASSERT_EQ(b->picture.Pixel(x, y), want)
            << "anchor " << r.anchor.x << "," << r.anchor.y << " pixel " << x << "," << y;
        ASSERT_EQ(b->shape.Pixel(x, y), mark)
            << "anchor " << r.anchor.x << "," << r.anchor.y << " pixel " << x << "," << y;
      }
  }
}

// With a 0 x 0 block only the fixed parts remain: 28 + 2 = 30 wide and 44 + 2 = 46 high.
TEST_F(BalloonPicture, EmptyTextIsOnlyMarginsAnchorAndShadow) {
  auto b = MakeBalloon("", {640, 512}, Rect{0, 0, 1280, 1024}, BalloonColours{});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->block, (BlockSize{0, 0}));
  EXPECT_EQ(b->windowWidth, 30);
  EXPECT_EQ(b->windowHeight, 46);
  EXPECT_FALSE(b->balloon.empty());
}

}  // namespace
}  // namespace velumar::tooltip
