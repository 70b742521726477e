// What a seal holder draws, DrawHDC, and the picture and metafile exports,
// checked pixel by pixel and with real picture readers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "control/render/draw.h"
#include "control/render/export.h"
#include "control/render/see_through.h"
#include "control_fixture.h"
#include "crypto/base64.h"
#include "platform/builtin_settings.h"
#include "platform/fs/files.h"
#include "platform/gdi/text.h"
#include "platform/memory_budget.h"
#include "platform/option_bits.h"
#include "support/builtin_scope.h"
#include "unit/platform/gdi_readers.h"

namespace velumar::testing {
namespace {

namespace render = control::render;
using gdi::ColorRef;
using gdi::Rect;
using gdi::Surface;

// Colours are 0x00BBGGRR with red in the lowest byte, so 0x0000FF is red and 0xFF0000 is blue.
// Every literal colour in the tests below has to be read this way round.
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kGreen = 0x00FF00;
constexpr ColorRef kBlue = 0xFF0000;
// The face name as raw bytes, escaped so that the encoding of this source file cannot change them.
constexpr const char* kSong = "\xCB\xCE\xCC\xE5";

// A picture from rows of colours, top row first, stored bottom-up.
sources::SealPicture Picture(const std::vector<std::vector<ColorRef>>& rows) {
  // The width comes from the first row alone, so the list needs at least one row and all rows must
  // have the same length. A longer row would write into the padding or into the next stored row.
  sources::SealPicture p;
  p.width = static_cast<uint16_t>(rows[0].size());
  p.height = static_cast<uint16_t>(rows.size());
  // A stored row is three bytes a pixel, rounded up to a multiple of four: 21 pixels take 63 bytes
  // and a stride of 64. The padding bytes keep the zero they get from assign.
  p.stride = gdi::DibStride(p.width);
  p.bytes.assign(p.stride * p.height, 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      // Row y lands at stored row height - 1 - y. With three rows, the top one goes to offset 2 x
      // stride and the bottom one to offset 0.
      uint8_t* px = p.bytes.data() + (p.height - 1 - y) * p.stride + x * 3;
      px[0] = gdi::BlueOf(rows[y][x]);
      px[1] = gdi::GreenOf(rows[y][x]);
      px[2] = gdi::RedOf(rows[y][x]);
    }
  return p;
}

sources::SealPicture Solid(int w, int h, ColorRef c) {
  return Picture(std::vector<std::vector<ColorRef>>(
      static_cast<size_t>(h), std::vector<ColorRef>(static_cast<size_t>(w), c)));
}

// A picture as a holder keeps it.
std::shared_ptr<const sources::SealPicture> Held(sources::SealPicture p) {
  // The picture is const once held, so a test that wants other bytes has to change a copy and hold
  // that instead.
  return std::make_shared<const sources::SealPicture>(std::move(p));
}

// A red cross on white.
sources::SealPicture RedCross(int w, int h) {
  // The bars run through column w / 2 and row h / 2 and share one pixel, so the cross has w + h -
  // 1 red pixels: 41 for 21 x 21. With even sides the bars sit just past the middle.
  std::vector<std::vector<ColorRef>> rows(
      static_cast<size_t>(h), std::vector<ColorRef>(static_cast<size_t>(w), gdi::kWhite));
  for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)][static_cast<size_t>(w / 2)] = kRed;
  for (int x = 0; x < w; ++x) rows[static_cast<size_t>(h / 2)][static_cast<size_t>(x)] = kRed;
  return Picture(rows);
}

// An empty path means that the face is missing. Tests that compare text pixel by pixel ask this
// first, and then fail in CI but are skipped elsewhere.
bool FontInstalled() { return !gdi::FontFileOf(kSong).empty(); }

// Gives each test a page with a master and one seal holder, s1. Tests set the holder's fields
// directly, draw it with Draw, and compare the surface with Blitted, with a surface drawn by hand,
// or with pixel counts.
class RenderTest : public ControlFixture {
 protected:
  void SetUp() override {
    // POSIX counts the offset westwards, which is why the zone east of Greenwich has a minus sign.
    setenv("TZ", "CST-8", 1);  // UTC+8: the caption's local date differs from the UTC date below
    // The C library takes over a changed TZ only here. Without the call, localtime_r could go on
    // using the earlier zone.
    tzset();
    LoadPage(ObjectHtml("DVelumarSeal"));
    holder = &AddHolder("s1").impl();
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so the zone is taken out again and the C
    // library told, or later tests would inherit it.
    unsetenv("TZ");
    tzset();
  }

  // Draws the holder with the draw handler on a surface of `background`.
  Surface Draw(int w, int h, ColorRef background = gdi::kWhite) {
    // The background decides what a test can see: on white, a white fill looks the same as nothing
    // drawn, so tests that must tell the two apart pass green.
    auto s = Surface::Create(w, h, background);
    gdi::DeviceContext dc(*s);
    render::DrawInstance(*holder, dc, Rect{0, 0, w, h});
    return std::move(*s);
  }
  static bool Same(const Surface& a, const Surface& b) {
    // The sizes are compared first because std::equal with three iterators reads as many elements
    // of b as a has, and would run past the end of a smaller surface.
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.bits().begin(), a.bits().end(), b.bits().begin());
  }
  // What a plain transparent blit of a picture gives.
  static Surface Blitted(const sources::SealPicture& p, int w, int h,
                         ColorRef background = gdi::kWhite) {
    // White is the key colour of the blit, so white picture pixels leave the background as it was.
    // This is the reference for a seal drawn without caption, watermark or blur.
    auto s = Surface::Create(w, h, background);
    gdi::DeviceContext dc(*s);
    gdi::DibView v{p.width, p.height, p.stride, p.bytes};
    dc.TransparentBlt(Rect{0, 0, w, h}, v, Rect{0, 0, p.width, p.height}, gdi::kWhite);
    return std::move(*s);
  }
  static int Count(const Surface& s, ColorRef c, Rect in) {
    int n = 0;
    // The right and bottom edges are exclusive, so a rectangle {0, 0, 42, 42} holds exactly 42 x
    // 42 pixels.
    for (int y = in.top; y < in.bottom; ++y)
      for (int x = in.left; x < in.right; ++x) n += s.Pixel(x, y) == c;
    return n;
  }

  // Not owned: it points into the object that AddHolder returned, which is also the last entry of
  // the fixture's objects.
  control::WebObjectImpl* holder = nullptr;
};

// ---- which instances draw, and visibility ---------------------------------

TEST_F(RenderTest, VisibleZeroDrawsNothingOtherValuesNormallyAndTwoBlurred) {
  // 21 pixels drawn at 42 double each picture pixel.
  holder->record.picture = Held(RedCross(21, 21));
  Surface plain = Blitted(*holder->record.picture, 42, 42);
  // Values 0 and 2 both differ from the plain picture, for different reasons: 0 draws nothing at
  // all and 2 draws the blurred copy. The extra count for 0 and the comparison after the loop tell
  // them apart.
  struct Row {
    uint8_t visible;
    bool drawsPlain;
  } rows[] = {{1, true}, {255, true}, {3, true}, {2, false}, {0, false}};
  for (const Row& r : rows) {
    holder->visible = r.visible;
    Surface s = Draw(42, 42);
    EXPECT_EQ(Same(s, plain), r.drawsPlain) << int(r.visible);
    if (r.visible == 0) {
      EXPECT_EQ(Count(s, gdi::kWhite, Rect{0, 0, 42, 42}), 42 * 42);
    }
  }
  // Blurred: the picture's blurred copy, the holder's own rows untouched.
  holder->visible = 2;
  auto before = holder->record.picture->bytes;
  // A full copy by value, since Blur works in place and the held picture must keep its sharp rows.
  // The same radius of 3 has to be used here as in the drawing for the surfaces to match.
  auto copy = *holder->record.picture;
  render::Blur(copy.bytes, copy.width, copy.height, copy.stride, 3);
  EXPECT_TRUE(Same(Draw(42, 42), Blitted(copy, 42, 42)));
  EXPECT_EQ(holder->record.picture->bytes, before);
}

// The blurred copy counts against the picture budget while it is drawn: with
// no room beside the pictures already alive the seal is left white (never
// drawn sharp), and the copy's bytes are given back after each draw.
TEST_F(RenderTest, BlurredCopyCountsAgainstThePictureBudget) {
  // The picture is held directly, without a reservation, so its own bytes do not show up in the
  // budget's count.
  holder->record.picture = Held(RedCross(21, 21));
  holder->visible = 2;
  // 64 bytes a row times 21 rows: the blurred copy needs 1344 bytes.
  const size_t copyBytes = holder->record.picture->stride * 21;
  testing::BuiltinScope builtin;
  // These 100 bytes stand for the pictures already alive. The reservation has to stay in scope to
  // the end of the test, as the last check expects exactly them to be left.
  std::optional<memory::Reservation> alive = process.pictureBudget().Reserve(100, SIZE_MAX);
  ASSERT_TRUE(alive);
  // The limit is 1443 here, one byte short of 100 + 1344, and 1444 in the second draw, where the
  // copy just fits. Together they pin the boundary to the byte.
  builtin->pictureMemoryMaxBytes = 100 + copyBytes - 1;
  // Green behind the seal makes the white fill countable: all 1764 pixels have to turn white.
  EXPECT_EQ(Count(Draw(42, 42, kGreen), gdi::kWhite, Rect{0, 0, 42, 42}), 42 * 42);
  builtin->pictureMemoryMaxBytes = 100 + copyBytes;
  Surface s = Draw(42, 42, kGreen);
  EXPECT_GT(Count(s, kGreen, Rect{0, 0, 42, 42}), 0) << "drawn white-transparent";
  EXPECT_LT(Count(s, kGreen, Rect{0, 0, 42, 42}), 42 * 42) << "the blurred cross is drawn";
  // Neither the refused nor the successful draw may leave any of its bytes reserved.
  EXPECT_EQ(process.pictureBudget().used(), 100u);
}

TEST_F(RenderTest, MasterAndInstancesWithoutPageOrMasterDrawNothing) {
  holder->record.picture = Held(Solid(4, 4, kRed));
  // Shows first that the same picture does get drawn for a proper holder, so that the untouched
  // surfaces below mean something.
  Surface drawn = Draw(8, 8);
  EXPECT_EQ(Count(drawn, kRed, Rect{0, 0, 8, 8}), 64);
  // Returns how many of the 64 green pixels survive; 64 means that nothing was drawn, not even a
  // white fill.
  auto check = [&](control::WebObjectImpl& who) {
    auto s = Surface::Create(8, 8, kGreen);
    gdi::DeviceContext dc(*s);
    render::DrawInstance(who, dc, Rect{0, 0, 8, 8});
    return Count(*s, kGreen, Rect{0, 0, 8, 8});
  };
  master().impl().record.picture = Held(Solid(4, 4, kRed));
  EXPECT_EQ(check(master().impl()), 64);
  auto loose = control::WebObject::Create(process);  // never sited: no page document
  loose->impl().record.picture = Held(Solid(4, 4, kRed));
  EXPECT_EQ(check(loose->impl()), 64);
  // The holder drew at the start of this test, so only the lost master can be the reason that it
  // no longer does. It comes last because the change is not undone.
  holder->SetMaster(0);  // a holder that lost its master
  EXPECT_EQ(check(*holder), 64);
}

TEST_F(RenderTest, WithoutPictureThePictureRectangleIsWhite) {
  // With this option the lowest 20 rows are the caption's, so of the 40 rows the picture rectangle
  // keeps 0 to 19.
  process.options() = option::kCaptionStripBelow;
  holder->record.picture.reset();
  Surface s = Draw(30, 40, kGreen);
  EXPECT_EQ(Count(s, gdi::kWhite, Rect{0, 0, 30, 20}), 30 * 20);
  EXPECT_EQ(Count(s, gdi::kWhite, Rect{0, 20, 30, 40}), 0) << "the caption strip is not filled";
  // Without a picture there are no pixels to take a mean colour from, so the caption falls back to
  // the default colour.
  EXPECT_GT(Count(s, render::kDefaultCaptionColour, Rect{0, 20, 30, 40}), 10)
      << "the caption in grey";
  // Bytes that do not hold the rows count as no picture.
  sources::SealPicture cut = Solid(10, 10, kRed);
  // Ten pixels need a stride of 32, so ten rows need 320 bytes. With 50 left, drawing the rows
  // would read past the end, so the size has to be checked before the blit.
  cut.bytes.resize(50);
  holder->record.picture = Held(std::move(cut));
  Surface t = Draw(30, 40, kGreen);
  EXPECT_EQ(Count(t, gdi::kWhite, Rect{0, 0, 30, 20}), 30 * 20);
}

TEST_F(RenderTest, OpaqueDrawingAndsWhiteTransparentDrawingSkipsWhite) {
  // One white and one yellow pixel over a magenta background. Yellow has red and green, magenta
  // has red and blue, so a copy and an AND give different results.
  holder->record.picture = Held(Picture({{gdi::kWhite, 0x00FFFF}}));
  Surface transparent = Draw(2, 1, 0x00FF00FF);
  EXPECT_EQ(transparent.Pixel(0, 0), 0x00FF00FFu);
  EXPECT_EQ(transparent.Pixel(1, 0), 0x00FFFFu);
  process.options() = option::kOpaquePictures;
  Surface opaque = Draw(2, 1, 0x00FF00FF);
  EXPECT_EQ(opaque.Pixel(0, 0), 0x00FF00FFu);
  // 0x00FFFF AND 0xFF00FF leaves 0x0000FF, which is red. White leaves the background unchanged
  // under AND, so the first pixel looks the same in both modes.
  EXPECT_EQ(opaque.Pixel(1, 0), 0x0000FFu);
}

// ---- see-through pictures ---------------------------------------------------

TEST(RenderSeeThrough, AlphaFromTheSameDrawingOverWhiteAndOverBlack) {
  // Where nothing covers a pixel, the two drawings differ by 255 in each channel; where it is
  // fully covered, they agree. In the half-covering row each channel differs by 0x7F = 127, so
  // alpha is 255 - 127 = 128, and the red 0x80 seen over black scales back to 255.
  struct Row {
    ColorRef overWhite, overBlack;
    uint8_t alpha;
    ColorRef colour;
  } rows[] = {
      {kRed, kRed, 255, kRed},                       // drawn
      {gdi::kWhite, gdi::kWhite, 255, gdi::kWhite},  // drawn white (a white fill)
      {gdi::kWhite, gdi::kBlack, 0, gdi::kBlack},    // untouched
      {0x7F7FFF, 0x000080, 128, kRed},               // half-covering red
      {0x000000, 0x0000FF, 255, 0x000000},           // darker over white: kept as drawn
  };
  for (const Row& r : rows) {
    auto w = Surface::Create(1, 1, r.overWhite);
    auto b = Surface::Create(1, 1, r.overBlack);
    auto picture = render::AlphaFromTwoBackgrounds(*w, *b);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->alpha, std::vector<uint8_t>{r.alpha}) << std::hex << r.overWhite;
    EXPECT_EQ(picture->colour.Pixel(0, 0), r.colour) << std::hex << r.overWhite;
  }
  // Two surfaces of different sizes cannot be matched pixel for pixel, so there is no result.
  EXPECT_FALSE(render::AlphaFromTwoBackgrounds(*Surface::Create(2, 1), *Surface::Create(1, 2)));
}

TEST_F(RenderTest, SeeThroughShowsThePageBeneathWhiteAndTheRoomAndOpaqueCoversAll) {
  control::WebObject& object = *objects.back();
  ASSERT_EQ(&object.impl(), holder);
  holder->record.picture = Held(RedCross(21, 21));
  holder->watermark = "";
  process.options() = option::kCaptionRoomBeside;  // an 80-pixel room right of the picture
  // Alpha holds one byte a pixel, top row first and without padding, so the index is y x width +
  // x.
  auto alphaAt = [](const render::SeeThroughPicture& p, int x, int y) {
    return p.alpha[static_cast<size_t>(y) * static_cast<size_t>(p.colour.width()) +
                   static_cast<size_t>(x)];
  };
  // 101 less the 80-pixel room leaves 21, so the 21 x 21 picture is drawn at its own size and its
  // coordinates can be used directly.
  auto seen = render::SeeThrough(object, 101, 21);
  ASSERT_TRUE(seen);
  EXPECT_EQ(alphaAt(*seen, 10, 3), 255) << "the cross";
  EXPECT_EQ(seen->colour.Pixel(10, 3), kRed);
  EXPECT_EQ(alphaAt(*seen, 3, 3), 0) << "the picture's white";
  EXPECT_EQ(alphaAt(*seen, 100, 0), 0) << "the room beside the picture";
  int opaque = 0;
  for (uint8_t a : seen->alpha) {
    // No half-covered pixels are expected: picture and caption have hard edges.
    EXPECT_TRUE(a == 0 || a == 255);
    opaque += a == 255;
  }
  // The cross alone gives 21 + 21 - 1 = 41 opaque pixels. The check is a lower bound because
  // caption strokes in the room are opaque too.
  EXPECT_GE(opaque, 41) << "every red pixel of the cross";

  // Replaces the room option as well, so the picture now stretches over all 101 columns. Column 10
  // of the cross spreads over about columns 48 to 52, and row 10 stays the horizontal bar.
  process.options() = option::kOpaquePictures;
  auto covered = render::SeeThrough(object, 101, 21);
  ASSERT_TRUE(covered);
  EXPECT_EQ(covered->alpha, std::vector<uint8_t>(101 * 21, 255));
  EXPECT_EQ(covered->colour.Pixel(3, 3), gdi::kWhite);
  EXPECT_EQ(covered->colour.Pixel(50, 10), kRed);
  // An empty area gives no picture.
  EXPECT_FALSE(render::SeeThrough(object, 0, 21));
}

TEST_F(RenderTest, SeeThroughPngCarriesTheAlphaForImageMagick) {
  std::string convert = ImageMagick("convert");
  VELUMAR_REQUIRE_TOOL(convert, "ImageMagick");
  control::WebObject& object = *objects.back();
  holder->record.picture = Held(RedCross(5, 5));
  auto png = render::SeeThroughPng(object, 5, 5);
  ASSERT_TRUE(png);
  ScratchFolder folder;
  WriteBytes(folder.File("s.png"), *png);
  // The rgba format writes bare pixels to standard output, four bytes each and top row first, so
  // the bytes can be indexed without a reader for the PNG itself.
  auto r = RunTool(convert + " '" + folder.File("s.png") + "' -depth 8 rgba:-");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 5u * 5u * 4u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const auto* px = reinterpret_cast<const uint8_t*>(r.out.data()) + (y * 5 + x) * 4;
      bool cross = x == 2 || y == 2;
      EXPECT_EQ(px[3], cross ? 255 : 0) << x << "," << y;
      // Colour is compared only on the cross. Where alpha is 0 the colour cannot be seen, so it is
      // left open.
      if (cross) {
        EXPECT_EQ(gdi::Rgb(px[0], px[1], px[2]), kRed) << x << "," << y;
      }
    }
}

// ---- blur ------------------------------------------------------------------

TEST(RenderBlur, ExactValuesInPlaceFromTheTopRowDownAndLeftToRight) {
  // 8 x 8, blue channel 255 in column 0, 0 elsewhere. Stored rows 4 then 3
  // are blurred, columns 3 then 4; later means see earlier results.
  const int w = 8, h = 8;
  const size_t stride = gdi::DibStride(w);
  std::vector<uint8_t> bits(stride * h, 0);
  for (int r = 0; r < h; ++r) bits[static_cast<size_t>(r) * stride] = 255;
  // Blue is the first of a pixel's three bytes. The row is a stored row, counted from the bottom
  // of the picture.
  auto blue = [&](int x, int storedRow) {
    return bits[static_cast<size_t>(storedRow) * stride + static_cast<size_t>(x) * 3];
  };
  // Radius 3 means a window of 7 x 7, or 49 pixels, and the added 24 rounds the mean. Only pixels
  // whose whole window lies inside the picture change, which in 8 x 8 leaves columns and rows 3
  // and 4.
  render::Blur(bits, w, h, stride, 3);
  // The window covers columns 0 to 6, so it takes in seven pixels of 255: 1809 / 49 gives 36.
  EXPECT_EQ(blue(3, 4), 36);  // (7 x 255 + 24) / 49
  // The window starts at column 1 and misses the bright column. Its only value is the 36 just
  // written to its left, which shows that the blur reads its own results.
  EXPECT_EQ(blue(4, 4), 1);   // (36 + 24) / 49
  EXPECT_EQ(blue(3, 3), 37);  // (1785 + 36 + 1 + 24) / 49
  // The window sees all three earlier results: 36 + 1 + 37 + 24 = 98, and 98 / 49 = 2. Blurring
  // from an untouched copy would give 0 here.
  EXPECT_EQ(blue(4, 3), 2);   // (36 + 1 + 37 + 24) / 49
  int changed = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) changed += blue(x, r) != (x == 0 ? 255 : 0);
  // Exactly the four pixels above differ from the input, so the border is left as it was.
  EXPECT_EQ(changed, 4);
  // Too low a picture is left alone.
  std::vector<uint8_t> low(stride * 6, 0);
  low[0] = 255;
  auto copy = low;
  // Six rows cannot hold a window of seven, so no pixel qualifies, although the width would do.
  render::Blur(low, w, 6, stride, 3);
  EXPECT_EQ(low, copy);
}

// ---- watermark, caption, failed check ---------------------------------------

TEST(RenderLayout, WatermarkHeightIsTheSmallerOfWidthPerByteAndHeight) {
  // A placement is x, y and text height. In the first row the height is 100 / 4 = 25 and the top
  // is (60 - 25) / 2 = 17, while x is the middle of the rectangle. In the third, 20 / 40 is 0, so
  // there is no watermark; no bytes at all must not lead to a division by zero.
  struct Row {
    Rect q;
    size_t bytes;
    std::optional<render::TextPlacement> want;
  } rows[] = {
      {{0, 0, 100, 60}, 4, render::TextPlacement{50, 17, 25}},
      {{0, 0, 100, 20}, 4, render::TextPlacement{50, 0, 20}},
      {{10, 10, 30, 30}, 40, std::nullopt},  // below one pixel
      {{0, 0, 100, 60}, 0, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(render::WatermarkPlacement(r.q, r.bytes), r.want) << r.q.right << " " << r.bytes;
}

TEST(RenderLayout, PictureRectangleAndCaption) {
  using option::kCaptionStripBelow, option::kCaptionOverPicture, option::kCaptionRoomBeside;
  // The date has ten characters, each half as wide as it is high. At height 16 it is 80 wide and
  // starts at (100 - 80) / 2 = 10; a width of 40 leaves height 8, and a width of 4 leaves none.
  // The last row shows that the room beside wins over the strip: the height stays 50, and 60 - 80
  // gives a right edge of -20.
  struct Row {
    uint32_t options;
    Rect bounds;
    Rect picture;
    std::optional<render::TextPlacement> caption;
  } rows[] = {
      {option::kCaptionStripBelow,
       {0, 0, 100, 80},
       {0, 0, 100, 60},
       render::TextPlacement{10, 60, 16}},
      {option::kCaptionStripBelow, {0, 0, 40, 80}, {0, 0, 40, 60}, render::TextPlacement{0, 60, 8}},
      {option::kCaptionStripBelow, {0, 0, 4, 80}, {0, 0, 4, 60}, std::nullopt},
      {option::kCaptionOverPicture,
       {0, 0, 100, 40},
       {0, 0, 100, 40},
       render::TextPlacement{10, 12, 16}},
      {option::kCaptionOverPicture,
       {0, 0, 100, 10},
       {0, 0, 100, 10},
       render::TextPlacement{25, 0, 10}},
      {option::kCaptionRoomBeside,
       {0, 0, 200, 60},
       {0, 0, 120, 60},
       render::TextPlacement{120, 23, 13}},
      {option::kCaptionRoomBeside,
       {0, 0, 200, 12},
       {0, 0, 120, 12},
       render::TextPlacement{120, 0, 12}},
      {option::kCaptionRoomBeside | option::kCaptionStripBelow,
       {0, 0, 60, 50},
       {0, 0, -20, 50},
       render::TextPlacement{-20, 18, 13}},
  };
  for (const Row& r : rows) {
    Rect p = render::PictureRect(r.bounds, r.options);
    EXPECT_EQ(p, r.picture) << std::hex << r.options << std::dec << " " << r.bounds.right << "x"
                            << r.bounds.bottom;
    // The caption is placed from the picture rectangle, not from the holder's bounds, so
    // PictureRect has to run first and with the same options.
    EXPECT_EQ(render::CaptionPlacement(p, r.options), r.caption)
        << r.bounds.right << "x" << r.bounds.bottom;
  }
}

TEST(RenderLayout, CaptionColourIsTheMeanOfTheNonWhitePixels) {
  // White pixels are left out, or the third row would come out much lighter. In the fourth, red is
  // (254 + 252 + 1) / 2 = 253. In the last, red and blue both round up to 255, and a mean that
  // ends up white is treated like a picture without colour.
  struct Row {
    sources::SealPicture picture;
    ColorRef want;
  } rows[] = {
      {RedCross(9, 9), kRed},
      {Solid(5, 5, gdi::kWhite), render::kDefaultCaptionColour},
      {Picture({{0x00000A, 0x00000B, gdi::kWhite}}), 0x00000B},  // (10 + 11 + 1) / 2
      {Picture({{0xFFFFFE, 0xFFFFFC}}), 0xFFFFFD},
      {Picture({{0xFFFFFE, 0xFEFFFF}}), render::kDefaultCaptionColour},  // the mean rounds to white
  };
  for (const Row& r : rows) {
    gdi::DibView v{r.picture.width, r.picture.height, r.picture.stride, r.picture.bytes};
    EXPECT_EQ(render::CaptionColourOf(v), r.want);
  }
}

TEST_F(RenderTest, CaptionTextIsTheLocalDate) {
  // 20:00 UTC is 04:00 on the next day at UTC+8, so a caption made from the UTC date would show
  // the 4th and fail.
  EXPECT_EQ(render::CaptionText(1709582400), "2024-03-05");  // 2024-03-04 20:00 UTC
}

TEST_F(RenderTest, CaptionStripBelowThePictureInTheSealsColour) {
  if (!FontInstalled()) {
    if (InCi()) FAIL() << "the AR PL UMing CN face is not installed";
    GTEST_SKIP();
  }
  // At 100 x 80 the strip takes the lowest 20 rows, which leaves 100 x 60 for the picture.
  process.options() = option::kCaptionStripBelow;
  holder->record.picture = Held(RedCross(50, 30));
  holder->record.sealTime = 1709582400;
  Surface s = Draw(100, 80);
  // The top 100 x 60: the picture alone.
  Surface picture = Blitted(*holder->record.picture, 100, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(s.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
  // The strip: the date at (10, 60), 16 pixels, bold Song, in the seal's red.
  auto want = Surface::Create(100, 80);
  gdi::DeviceContext dc(*want);
  // A negative height asks GDI for the height of the characters themselves rather than of the
  // whole text cell. Position and size are those of the first row of the layout table.
  ASSERT_TRUE(gdi::DrawText(dc, 10, 60, "2024-03-05", gdi::Font{-16, 700, false, kSong},
                            gdi::TextStyle{kRed}));
  // Counts the red pixels in the strip, since two blank strips would also match each other.
  int ink = 0;
  for (int y = 60; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      ASSERT_EQ(s.Pixel(x, y), want->Pixel(x, y)) << x << "," << y;
      ink += s.Pixel(x, y) == kRed;
    }
  EXPECT_GT(ink, 50);
  // The holder keeps the computed colour in this field, and later draws take it from there.
  EXPECT_EQ(holder->captionColour, static_cast<int32_t>(kRed));
  // The colour is computed once: a new picture does not change it.
  holder->record.picture = Held(Solid(4, 4, kBlue));
  Surface again = Draw(100, 80);
  // Looks at the strip alone: the new picture is solid blue, so red there can come only from the
  // kept colour.
  EXPECT_GT(Count(again, kRed, Rect{0, 60, 100, 80}), 50);
}

TEST_F(RenderTest, NarrowHolderWithRightRoomDrawsNoPicture) {
  // The room takes 80 pixels and the holder has 60, so the picture rectangle ends at -20.
  process.options() = option::kCaptionRoomBeside;
  // Two red and two blue pixels have the mean 0x800080, so the caption cannot add to the counts of
  // pure red and pure blue below.
  holder->record.picture = Held(Picture({{kRed, kBlue}, {kBlue, kRed}}));
  holder->record.sealTime = 1709582400;
  Surface s = Draw(60, 50, kGreen);
  // The picture rectangle (0, 0, -20, 50) is empty and is not mirrored; the
  // caption in the mean colour still starts at its right edge.
  EXPECT_EQ(Count(s, kRed, Rect{0, 0, 60, 50}) + Count(s, kBlue, Rect{0, 0, 60, 50}), 0);
  // White would mean that the rectangle was filled as if there were no picture.
  EXPECT_EQ(Count(s, gdi::kWhite, Rect{0, 0, 60, 50}), 0);
}

TEST_F(RenderTest, WatermarkUnderThePictureCentredItalicBoldGrey) {
  if (!FontInstalled()) {
    if (InCi()) FAIL() << "the AR PL UMing CN face is not installed";
    GTEST_SKIP();
  }
  // Four bytes on 100 x 60 give the placement worked out in the layout test: centre 50, top 17,
  // height 25.
  holder->watermark = "ABCD";
  // Only the lower right pixel is not white. Stretched to 100 x 60 it covers columns 50 to 99 and
  // rows 30 to 59, and the white rest lets the watermark through.
  holder->record.picture = Held(Picture({{gdi::kWhite, gdi::kWhite}, {gdi::kWhite, kRed}}));
  Surface s = Draw(100, 60);
  auto want = Surface::Create(100, 60);
  gdi::DeviceContext dc(*want);
  ASSERT_TRUE(gdi::DrawText(dc, 50, 17, "ABCD", gdi::Font{-25, 700, true, kSong},
                            gdi::TextStyle{render::kWatermarkColour, gdi::TextAlign::CenterTop}));
  // The red quarter of the picture covers the watermark; elsewhere the watermark shows.
  dc.FillRect(Rect{50, 30, 100, 60}, kRed);
  EXPECT_TRUE(Same(s, *want));
  EXPECT_GT(Count(s, render::kWatermarkColour, Rect{0, 0, 100, 60}), 100);
}

TEST_F(RenderTest, FailedDocumentCheckLine) {
  struct Row {
    // The line needs both a failed check and automatic verification switched on; either one alone
    // draws nothing.
    bool verified;
    int32_t autoVerify;
    bool line;
  } rows[] = {{false, 1, true}, {false, 0, false}, {true, 1, false}};
  for (const Row& r : rows) {
    holder->docVerified = r.verified;
    holder->autoVerify = r.autoVerify;
    holder->record.picture = Held(Solid(10, 10, kRed));
    Surface s = Draw(40, 31);
    // y = (0 + 31 - 6) / 2 = 12: rows 9 to 14 across the holder.
    int line = Count(s, render::kFailedCheckColour, Rect{0, 0, 40, 31});
    // The line is six rows thick and as wide as the holder, so 240 pixels. The count over the
    // whole surface and the one over rows 9 to 14 together show that none lie elsewhere.
    EXPECT_EQ(line, r.line ? 40 * 6 : 0);
    if (r.line) {
      EXPECT_EQ(Count(s, render::kFailedCheckColour, Rect{0, 9, 40, 15}), 40 * 6);
    }
  }
}

// ---- DrawHDC -------------------------------------------------------------------

TEST(RenderScale, FloorDivisionFrom96Dpi) {
  // The result is v x dpi / 96. 7 at 72 dpi is 504 / 96 = 5.25 and gives 5. 10, 110 and 60 are the
  // edges used in the next test.
  struct Row {
    int64_t v;
    int32_t dpi, want;
  } rows[] = {{10, 192, 20}, {110, 192, 220}, {60, 192, 120}, {-1, 96, -1},
              {-1, 192, -2}, {0, 96, 0},      {7, 72, 5}};
  for (const Row& r : rows)
    EXPECT_EQ(render::ScaleFrom96(r.v, r.dpi), r.want) << r.v << "@" << r.dpi;
}

TEST_F(RenderTest, DrawHdcScalesTheRectangleToTheSurfacesDpi) {
  holder->record.picture = Held(Solid(8, 8, kRed));
  int32_t hdc = process.surfaces.Create(300, 200, 192);
  ASSERT_NE(hdc, 0);
  // After the name and the handle come left, top, width and height in units of 96 dpi. The edges
  // 10, 10, 110 and 60 double at 192 dpi to 20, 20, 220 and 120.
  auto r = Call(master(), "DrawHDC", {Arg("s1"), Arg(hdc), Arg(10), Arg(10), Arg(100), Arg(50)});
  EXPECT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(r.number(), 1);
  const Surface& s = process.surfaces.Find(hdc)->surface();
  EXPECT_EQ(Count(s, kRed, Rect{20, 20, 220, 120}), 200 * 100);
  // The same count over the whole surface shows that nothing was drawn outside the rectangle.
  EXPECT_EQ(Count(s, kRed, Rect{0, 0, 300, 200}), 200 * 100);
}

TEST_F(RenderTest, DrawHdcDrawsTheLineWheneverTheCheckFailedAndNoExtras) {
  holder->record.picture = Held(RedCross(9, 9));
  // These five settings would each change what DrawInstance draws. DrawHDC heeds only the failed
  // check, and does so even with automatic verification off.
  holder->docVerified = false;
  holder->autoVerify = 0;
  holder->watermark = "WWWW";
  holder->visible = 2;
  process.options() = option::kCaptionStripBelow;
  int32_t hdc = process.surfaces.Create(50, 40, 96);
  ASSERT_EQ(
      Call(master(), "DrawHDC", {Arg("s1"), Arg(hdc), Arg(0), Arg(0), Arg(50), Arg(40)}).number(),
      1);
  const Surface& s = process.surfaces.Find(hdc)->surface();
  // SRCAND of the unblurred picture stretched, then the line at rows 14 to 19.
  auto want = Surface::Create(50, 40);
  gdi::DeviceContext dc(*want);
  const auto& p = *holder->record.picture;
  dc.StretchDIBits(Rect{0, 0, 50, 40}, gdi::DibView{p.width, p.height, p.stride, p.bytes},
                   gdi::Rop::SrcAnd);
  // The line's centre is (0 + 40 - 6) / 2 = 17. It is drawn after the picture, since an AND on top
  // of it would change its colour.
  dc.Line({0, 17}, {50, 17}, 6, render::kFailedCheckColour);
  EXPECT_TRUE(Same(s, *want));
  // Without a picture the rectangle is filled white.
  holder->record.picture.reset();
  // Set back to verified, or the failed-check line would cross the white rectangle and spoil the
  // count.
  holder->docVerified = true;
  int32_t other = process.surfaces.Create(20, 20, 96);
  // A new surface is white already, so it is painted green first to make the fill visible.
  process.surfaces.Find(other)->FillRect(Rect{0, 0, 20, 20}, kGreen);
  ASSERT_EQ(
      Call(master(), "DrawHDC", {Arg("s1"), Arg(other), Arg(5), Arg(5), Arg(10), Arg(10)}).number(),
      1);
  EXPECT_EQ(Count(process.surfaces.Find(other)->surface(), gdi::kWhite, Rect{5, 5, 15, 15}), 100);
}

TEST_F(RenderTest, DrawHdcRefusesUnknownHandlesSealsAndCallers) {
  holder->record.picture = Held(Solid(8, 8, kRed));
  int32_t hdc = process.surfaces.Create(30, 30, 96);
  // A handle that was never given out and a seal that does not exist both count as a refusal,
  // which shows in the returned 0 and not in the HRESULT.
  struct Row {
    const char* name;
    int32_t hdc;
  } rows[] = {{"s1", hdc + 1}, {"s1", 0}, {"s1", 12345}, {"nosuch", hdc}, {"", hdc}};
  for (const Row& r : rows) {
    auto res =
        Call(master(), "DrawHDC", {Arg(r.name), Arg(r.hdc), Arg(0), Arg(0), Arg(10), Arg(10)});
    EXPECT_EQ(res.hr, com::S_OK);
    EXPECT_EQ(res.number(), 0) << r.name << " " << r.hdc;
  }
  // The seal and the surface are both good here; the call fails because it goes to a holder and
  // not to the master.
  auto res =
      Call(*objects.back(), "DrawHDC", {Arg("s1"), Arg(hdc), Arg(0), Arg(0), Arg(10), Arg(10)});
  EXPECT_EQ(res.hr, com::S_OK);
  EXPECT_EQ(res.number(), 0);
  // Still all white after every refused call, so none of them drew before it gave up.
  EXPECT_EQ(Count(process.surfaces.Find(hdc)->surface(), gdi::kWhite, Rect{0, 0, 30, 30}), 900);
}

// ---- picture export -----------------------------------------------------------

class RenderExportTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // The process number in the name keeps test processes that run at the same time out of each
    // other's folders.
    runtime_ =
        std::filesystem::temp_directory_path() / ("velumar-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime_);
    // The XDG rules want the runtime folder open to its owner only.
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    // Has to be set before TemporaryFolder is called on the next line, so that the export folder
    // is looked up with this test's runtime folder in place.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    folder = *fs::TemporaryFolder();
  }
  void TearDown() override {
    // Undone in reverse order: the variable goes before the folder it names, and the base fixture
    // ends last.
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_);
    RenderTest::TearDown();
  }
  std::vector<uint8_t> BmpString(const std::string& name, const std::string& type) {
    // A refused export returns an empty text, which decodes to no bytes; the tests read an empty
    // result as a refusal.
    return crypto::Base64Decode(Call(master(), "GetSealBmpString", {Arg(name), Arg(type)}).text());
  }
  static std::vector<uint8_t> RgbRows(const std::vector<std::vector<ColorRef>>& rows) {
    // Red, green, blue and top row first, without padding, to match what ReadRgb returns for a
    // file.
    std::vector<uint8_t> out;
    for (const auto& row : rows)
      for (ColorRef c : row)
        out.insert(out.end(), {gdi::RedOf(c), gdi::GreenOf(c), gdi::BlueOf(c)});
    return out;
  }
  std::filesystem::path runtime_;
  // The tests append file names straight to this, so it has to end with a slash.
  std::string folder;
};

TEST_F(RenderExportTest, OnlyTheThreeLowerCaseTypes) {
  holder->record.picture = Held(Solid(4, 4, kRed));
  // The export needs a positive size. Set here, it leaves the type as the only reason for a
  // refusal.
  holder->imageWidth = 4;
  holder->imageHeight = 4;
  for (const char* type : {"BMP", "Bmp", "JPG", "png", "jpeg", "", "bmp "}) {
    auto r = Call(master(), "GetSealBmpString", {Arg("s1"), Arg(type)});
    EXPECT_EQ(r.hr, com::S_OK);
    EXPECT_EQ(r.text(), "") << type;
    EXPECT_EQ(
        Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg(type), Arg(folder + "x")}).number(), 0)
        << type;
  }
  // A refused type must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(folder + "x"));
  for (const char* type : {"bmp", "jpg", "gif"})
    EXPECT_FALSE(BmpString("s1", type).empty()) << type;
  EXPECT_EQ(BmpString("nosuch", "bmp").size(), 0u);
  // The export calls answer a holder with S_FALSE, unlike DrawHDC, which returns S_OK and the
  // number 0.
  EXPECT_EQ(Call(*objects.back(), "GetSealBmpString", {Arg("s1"), Arg("bmp")}).hr, com::S_FALSE);
}

TEST_F(RenderExportTest, NoExportForBadSizesOrPictures) {
  holder->record.picture = Held(Solid(4, 4, kRed));
  // The first four rows have a side that is zero or negative. The last has good signs and is
  // refused for its size alone.
  struct Row {
    int32_t w, h;
  } rows[] = {{0, 4}, {4, 0}, {-3, 4}, {4, -1}, {5000, 5000}};
  for (const Row& r : rows) {
    holder->imageWidth = r.w;
    holder->imageHeight = r.h;
    EXPECT_TRUE(BmpString("s1", "bmp").empty()) << r.w << "x" << r.h;
  }
  // Back to a good size, so that the refusals that follow can come only from the picture.
  holder->imageWidth = holder->imageHeight = 4;
  sources::SealPicture cut = *holder->record.picture;
  // 4 x 4 pixels need four rows of 12 bytes, 48 in all.
  cut.bytes.resize(10);  // rows missing
  holder->record.picture = Held(std::move(cut));
  EXPECT_TRUE(BmpString("s1", "bmp").empty());
  holder->record.picture.reset();
  EXPECT_TRUE(BmpString("s1", "bmp").empty());
}

TEST_F(RenderExportTest, BmpIsTheResampledPictureRowsFromTheTop) {
  VELUMAR_REQUIRE_TOOL(ImageMagick("convert"), "ImageMagick");
  // Three rows exported at two take rows 0 and 1 counted from the top;
  // four columns at six take 0, 0, 1, 2, 2, 3.
  holder->record.picture = Held(Picture({{kRed, kGreen, kBlue, gdi::kBlack},
                                         {kGreen, kGreen, kGreen, kGreen},
                                         {kBlue, kBlue, kBlue, kBlue}}));
  // The source index is the target index x source size / target size, rounded down. Column 4 of 6
  // takes 4 x 4 / 6 = 2, and row 1 of 2 takes 3 / 2 = 1, so the blue bottom row never appears;
  // counting from the bottom would bring it in.
  holder->imageWidth = 6;
  holder->imageHeight = 2;
  // The name is empty: the first live seal.
  ASSERT_EQ(
      Call(master(), "GetSealBmpToFile", {Arg(""), Arg("bmp"), Arg(folder + "seal.bmp")}).number(),
      1);
  auto id = Identify(folder + "seal.bmp");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 6);
  EXPECT_EQ(id->height, 2);
  // 4 x 96 / 6 = 64 dpi and (3 x 96 + 1) / 2 = 144 dpi, in pixels per centimetre.
  EXPECT_NEAR(id->xResolution, 25.20, 0.01);
  EXPECT_NEAR(id->yResolution, 56.69, 0.01);
  EXPECT_EQ(ReadRgb(folder + "seal.bmp"),
            RgbRows({{kRed, kRed, kGreen, kBlue, kBlue, gdi::kBlack},
                     {kGreen, kGreen, kGreen, kGreen, kGreen, kGreen}}));
  struct stat st {};
  ASSERT_EQ(::stat((folder + "seal.bmp").c_str(), &st), 0);
  // Only the owner may read or write the exported seal.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The string export carries the same bytes.
  std::ifstream in(folder + "seal.bmp", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(BmpString("s1", "bmp"), file);
}

TEST_F(RenderExportTest, JpegAndGifAreReadByImageMagick) {
  VELUMAR_REQUIRE_TOOL(ImageMagick("convert"), "ImageMagick");
  holder->record.picture = Held(RedCross(80, 60));
  holder->imageWidth = 40;
  holder->imageHeight = 30;
  ASSERT_EQ(Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("jpg"), Arg(folder + "seal.jpg")})
                .number(),
            1);
  auto id = Identify(folder + "seal.jpg");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 40);
  EXPECT_EQ(id->height, 30);
  EXPECT_EQ(id->units, "PixelsPerInch");
  // 80 pixels shown at 40 give 80 x 96 / 40 = 192 dpi, and 60 at 30 give the same.
  EXPECT_DOUBLE_EQ(id->xResolution, 192);
  EXPECT_DOUBLE_EQ(id->yResolution, 192);
  ASSERT_EQ(Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("gif"), Arg(folder + "seal.gif")})
                .number(),
            1);
  id = Identify(folder + "seal.gif");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 40);
  EXPECT_EQ(id->height, 30);
  // The expected pixels come from Resample itself, so this checks the GIF coding and not the
  // resampling, which the BMP test covers. JPEG loses detail, so only its size and resolution are
  // compared.
  auto resampled = render::Resample(
      gdi::DibView{80, 60, holder->record.picture->stride, holder->record.picture->bytes}, 40, 30);
  ASSERT_TRUE(resampled);
  std::vector<std::vector<ColorRef>> rows(30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) rows[static_cast<size_t>(y)].push_back(resampled->Pixel(x, y));
  EXPECT_EQ(ReadRgb(folder + "seal.gif"), RgbRows(rows))
      << "red and white come through the palette exactly";
}

TEST_F(RenderExportTest, FilesOnlyInsideAllowedFoldersAndNeverThroughLinks) {
  holder->record.picture = Held(Solid(4, 4, kRed));
  holder->imageWidth = holder->imageHeight = 4;
  // Inside the runtime folder but not inside the export folder, so being near an allowed folder is
  // not enough.
  std::filesystem::path outside = runtime_ / "outside";
  std::filesystem::create_directories(outside);
  EXPECT_EQ(
      Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("bmp"), Arg((outside / "a.bmp").string())})
          .number(),
      0);
  EXPECT_FALSE(std::filesystem::exists(outside / "a.bmp"));
  {
    // The inner block closes the stream, so the text is in the file before the export is tried.
    std::ofstream keep(outside / "keep.txt");
    keep << "keep";
  }
  // The link's own path lies in the allowed folder and only its target does not, so a check of the
  // path alone would let the write through to keep.txt.
  std::filesystem::create_symlink(outside / "keep.txt", folder + "link.bmp");
  EXPECT_EQ(Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("bmp"), Arg(folder + "link.bmp")})
                .number(),
            0);
  std::ifstream in(outside / "keep.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  // GetSealBP reports a refused path with a negative code, because 0 is its success value; for
  // GetSealBmpToFile 0 means failure.
  EXPECT_EQ(Call(master(), "GetSealBP", {Arg("s1"), Arg((outside / "a.emf").string())}).number(),
            -292);
  EXPECT_FALSE(std::filesystem::exists(outside / "a.emf"));
  // A GBK name is written under its UTF-8 name; an existing file is replaced.
  ASSERT_EQ(Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("bmp"), Arg(folder + "印章.bmp")})
                .number(),
            1);
  // The second export meets the file left by the first and has to succeed as well.
  ASSERT_EQ(Call(master(), "GetSealBmpToFile", {Arg("s1"), Arg("bmp"), Arg(folder + "印章.bmp")})
                .number(),
            1);
  EXPECT_TRUE(std::filesystem::exists(folder + "印章.bmp"));
}

TEST_F(RenderExportTest, MetafileOfTheZoomedSize) {
  holder->record.picture = Held(RedCross(40, 20));
  holder->imageWidth = 40;
  holder->imageHeight = 20;
  // At 150 percent the 40 x 20 seal becomes 60 x 30.
  holder->zoom = 150;
  auto r = Call(master(), "GetSealBP", {Arg(""), Arg(folder + "seal.emf")});
  EXPECT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(r.number(), 0);
  std::ifstream in(folder + "seal.emf", std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 140 bytes is the size of a metafile without any drawing, as the empty export below shows, and
  // the offsets read next need more than that.
  ASSERT_GT(b.size(), 140u);
  auto i32 = [&](size_t o) {
    // Metafile numbers are stored lowest byte first. Each byte is widened to unsigned before the
    // shift, since shifting a set top bit into a signed int would overflow.
    return static_cast<int32_t>(uint32_t{b[o]} | uint32_t{b[o + 1]} << 8 |
                                uint32_t{b[o + 2]} << 16 | uint32_t{b[o + 3]} << 24);
  };
  // Bounds include their last pixel, so a width of 60 ends at 59 and a height of 30 at 29.
  EXPECT_EQ(i32(16), 59);  // bounds: W = 150 x 40 / 100 = 60
  EXPECT_EQ(i32(20), 29);
  // The frame is in hundredths of a millimetre. 1920 pixels across 508 mm are 96 dpi, and 960 is
  // half the divisor for rounding: 60 pixels give 1588, or 15.88 mm.
  EXPECT_EQ(i32(32), (508 * 60 * 100 + 960) / 1920);  // frame
  // The record count: the header, one StretchDIBits and the end record.
  EXPECT_EQ(i32(52), 3);
  EXPECT_EQ(i32(120), 81);  // StretchDIBits
  // The raster operation SRCAND, the same one that DrawHDC uses; after it come the target width
  // and height.
  EXPECT_EQ(i32(120 + 68), 0x008800C6);
  EXPECT_EQ(i32(120 + 72), 60);
  EXPECT_EQ(i32(120 + 76), 30);
  // A seal without picture: an empty metafile. No live seal: -23.
  holder->record.picture.reset();
  EXPECT_EQ(Call(master(), "GetSealBP", {Arg("s1"), Arg(folder + "empty.emf")}).number(), 0);
  // The 120 bytes before the first record plus the 20-byte end record.
  EXPECT_EQ(std::filesystem::file_size(folder + "empty.emf"), 140u);
  EXPECT_EQ(Call(master(), "GetSealBP", {Arg("nosuch"), Arg(folder + "x.emf")}).number(), -23);
  EXPECT_EQ(Call(*objects.back(), "GetSealBP", {Arg("s1"), Arg(folder + "x.emf")}).hr,
            com::S_FALSE);
}

// ---- repainting ------------------------------------------------------------------

TEST_F(RenderTest, StateChangesAskForARepaint) {
  std::vector<uint32_t> repainted;
  // Collects the handle of each repaint request in order, so both the number of requests and their
  // targets can be checked.
  process.repaint = [&](uint32_t h) { repainted.push_back(h); };
  Call(master(), "ShowSeal", {Arg("s1"), Arg(2)});
  ASSERT_EQ(repainted.size(), 1u);
  // Showing a seal repaints that seal, while setting the watermark asks for the master's handle,
  // even though the call names s1.
  EXPECT_EQ(repainted[0], holder->handle());
  Call(master(), "SetWatermarkString", {Arg("s1"), Arg("w")});
  ASSERT_EQ(repainted.size(), 2u);
  EXPECT_EQ(repainted[1], master().Handle());
}

}  // namespace
}  // namespace velumar::testing
