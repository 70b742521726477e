// The device context: stretched and transparent blits, fills, pens, raster
// operations, text through the installed Song face, and the host's surface
// registry.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"
#include "platform/gdi/surface_registry.h"
#include "platform/gdi/text.h"

namespace velumar::gdi {
namespace {

// Colours are written 0xBBGGRR, with red in the low byte, the reverse of the usual web order.
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;
constexpr ColorRef kGreen = 0x00FF00;
// Face names and texts are passed as GBK bytes, two for each Chinese character, whatever the
// encoding of the source file.
constexpr const char* kSong = "\xCB\xCE\xCC\xE5";  // 宋体 in GBK

// A surface from rows of colours, top row first.
Surface Make(const std::vector<std::vector<ColorRef>>& rows) {
  // The width comes from the first row, so there must be at least one row and the others must not
  // be longer.
  auto s = Surface::Create(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      s->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), rows[y][x]);
  return std::move(*s);
}

// The inverse of Make: rows from the top, so a surface can be compared with a literal and gtest
// can print both sides on a mismatch.
std::vector<std::vector<ColorRef>> Pixels(const Surface& s) {
  std::vector<std::vector<ColorRef>> rows(static_cast<size_t>(s.height()));
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) rows[static_cast<size_t>(y)].push_back(s.Pixel(x, y));
  return rows;
}

TEST(GdiSurface, StoresRowsBottomUpWithPaddedStride) {
  Surface s = Make({{kRed, kBlue, kGreen}, {kWhite, kBlack, kRed}});
  EXPECT_EQ(s.stride(), 12u);  // 9 bytes padded to 12
  // The raw bytes start with the bottom row, white, black, red, at three bytes a pixel. The top
  // row follows one stride later, at byte 12.
  const uint8_t* bottom = s.bits().data();
  EXPECT_EQ(bottom[0], 0xFF);  // stored row 0 is the picture's bottom row: white
  EXPECT_EQ(bottom[3], 0x00);  // black
  const uint8_t* top = s.bits().data() + 12;
  EXPECT_EQ(top[0], 0x00);  // red: blue byte first
  EXPECT_EQ(top[2], 0xFF);
  // A side of zero or less gives no surface at all, not an empty one.
  EXPECT_FALSE(Surface::Create(0, 5));
  EXPECT_FALSE(Surface::Create(5, -1));
}

TEST(GdiSurface, ViewsWhoseBytesDoNotHoldTheirRowsAreInvalid) {
  // Two rows of 12 bytes need 24. With 23 the view is invalid, and one more byte makes it valid,
  // so the boundary is tested from both sides.
  std::vector<uint8_t> bytes(12 * 2 - 1);
  EXPECT_FALSE((DibView{3, 2, 12, bytes}).valid());
  bytes.push_back(0);
  // A new view is built after push_back because growing the vector may move its storage.
  EXPECT_TRUE((DibView{3, 2, 12, bytes}).valid());
  EXPECT_FALSE((DibView{3, 2, 8, bytes}).valid());  // stride shorter than a row
  EXPECT_FALSE((DibView{0, 2, 12, bytes}).valid());
}

// One stretch of a whole source onto a whole target. The target is filled with the background
// first, so a green background in a SrcCopy case exposes a pixel that was never written; expected
// holds height rows of width colours.
struct StretchCase {
  const char* name;
  std::vector<std::vector<ColorRef>> source;
  int32_t width, height;
  Rop rop;
  ColorRef background;
  std::vector<std::vector<ColorRef>> expected;
};

class GdiStretch : public ::testing::TestWithParam<StretchCase> {};

// Shrinking four pixels to two gives each target pixel a span of two: white AND black is black,
// white AND white stays white. ANDing 0x00FFFF with 0xFFFF00 leaves 0x00FF00. Enlarging two to
// five takes the sources 0, 0, 0, 1, 1.
TEST_P(GdiStretch, MapsSpansAsBlackOnWhite) {
  const auto& c = GetParam();
  auto dst = Surface::Create(c.width, c.height, c.background);
  Surface src = Make(c.source);
  DeviceContext dc(*dst);
  dc.StretchDIBits(Rect{0, 0, c.width, c.height}, src.view(), c.rop);
  EXPECT_EQ(Pixels(*dst), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdiStretch,
    ::testing::Values(
        // Shrinking keeps a one-pixel stroke: each target pixel ANDs its span.
        StretchCase{"ShrinkRow",
                    {{kWhite, kBlack, kWhite, kWhite}},
                    2,
                    1,
                    Rop::SrcCopy,
                    kGreen,
                    {{kBlack, kWhite}}},
        StretchCase{"ShrinkColumn",
                    {{kWhite}, {kWhite}, {kWhite}, {kRed}},
                    1,
                    2,
                    Rop::SrcCopy,
                    kGreen,
                    {{kWhite}, {kRed}}},
        StretchCase{
            "ShrinkAndsColours", {{0x00FFFF, 0xFFFF00}}, 1, 1, Rop::SrcCopy, kWhite, {{0x00FF00}}},
        // Enlarging takes the nearest source pixel: target x takes x * 2 / 5.
        StretchCase{"EnlargeRow",
                    {{kRed, kBlue}},
                    5,
                    1,
                    Rop::SrcCopy,
                    kWhite,
                    {{kRed, kRed, kRed, kBlue, kBlue}}},
        StretchCase{"EnlargeBoth",
                    {{kRed}, {kBlue}},
                    2,
                    3,
                    Rop::SrcCopy,
                    kWhite,
                    {{kRed, kRed}, {kRed, kRed}, {kBlue, kBlue}}},
        // SRCAND: white leaves the target, colours mask it.
        StretchCase{"SrcAnd",
                    {{kWhite, kRed, 0x00FFFF}},
                    3,
                    1,
                    Rop::SrcAnd,
                    0x00FF00FF,
                    {{0x00FF00FF, kRed, 0x0000FF}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GdiBlit, TransparentBlitSkipsOnlyPureWhiteAndSamplesNearest) {
  // 0xFEFFFF differs from white by one step of blue. It has to be copied, which rules out any
  // tolerance in the comparison with the transparent colour.
  Surface src = Make({{kWhite, kBlack, 0xFEFFFF, kWhite}});
  auto dst = Surface::Create(4, 1, kGreen);
  DeviceContext dc(*dst);
  dc.TransparentBlt(Rect{0, 0, 4, 1}, src.view(), Rect{0, 0, 4, 1}, kWhite);
  EXPECT_EQ(Pixels(*dst), (std::vector<std::vector<ColorRef>>{{kGreen, kBlack, 0xFEFFFF, kGreen}}));
  // Shrinking samples x * 4 / 2 = 0, 2: the black stroke is not ANDed in.
  auto small = Surface::Create(2, 1, kGreen);
  DeviceContext dc2(*small);
  dc2.TransparentBlt(Rect{0, 0, 2, 1}, src.view(), Rect{0, 0, 4, 1}, kWhite);
  EXPECT_EQ(Pixels(*small), (std::vector<std::vector<ColorRef>>{{kGreen, 0xFEFFFF}}));
}

TEST(GdiBlit, TransparentBlitOfLongWhiteStretches) {
  // 37 pixels: white runs longer than eight, near-white and coloured pixels
  // at every position of an eight-pixel group.
  std::vector<ColorRef> row(37, kWhite);
  // The red pixels include the first and last place of an eight-pixel group (8, 15 and 16) and the
  // very last pixel, 36, which belongs to the five left over after four full groups.
  for (size_t i : {size_t{3}, size_t{8}, size_t{15}, size_t{16}, size_t{30}, size_t{36}})
    row[i] = kRed;
  // One step short of white in red here and in blue at 23, so a test that looks at only one
  // channel would wrongly skip one of them.
  row[9] = 0xFFFFFE;
  row[23] = 0xFEFFFF;
  // The second row is entirely white and must leave the target untouched. Rows of 111 bytes are
  // padded to 112, so a wrong stride would show up there as well.
  Surface src = Make({row, std::vector<ColorRef>(37, kWhite)});
  auto dst = Surface::Create(37, 2, kGreen);
  DeviceContext dc(*dst);
  dc.TransparentBlt(Rect{0, 0, 37, 2}, src.view(), Rect{0, 0, 37, 2}, kWhite);
  for (int32_t x = 0; x < 37; ++x) {
    EXPECT_EQ(dst->Pixel(x, 0),
              row[static_cast<size_t>(x)] == kWhite ? kGreen : row[static_cast<size_t>(x)])
        << x;
    EXPECT_EQ(dst->Pixel(x, 1), kGreen) << x;
  }
}

TEST(GdiBlit, ClipsToTheSurfaceAndNeverMirrors) {
  Surface src = Make({{kRed, kBlue, kBlack, kWhite}});
  auto dst = Surface::Create(3, 1, kGreen);
  DeviceContext dc(*dst);
  // A 4-pixel target starting at -2: only its last two pixels are visible.
  dc.StretchDIBits(Rect{-2, 0, 2, 1}, src.view(), Rop::SrcCopy);
  // Target pixels 0 and 1 are the third and fourth of the stretch and so take the source pixels 2
  // and 3. The right edge is exclusive, which leaves pixel 2 green.
  EXPECT_EQ(Pixels(*dst), (std::vector<std::vector<ColorRef>>{{kBlack, kWhite, kGreen}}));
  auto untouched = Surface::Create(3, 1, kGreen);
  DeviceContext dc2(*untouched);
  dc2.StretchDIBits(Rect{3, 0, 0, 1}, src.view(), Rop::SrcCopy);               // negative width
  dc2.TransparentBlt(Rect{0, 1, 3, 0}, src.view(), Rect{0, 0, 4, 1}, kWhite);  // negative height
  // The source rectangle ends at 6 but the picture is 4 wide. Such a blit is dropped whole,
  // whereas a target that overhangs its surface is clipped.
  dc2.StretchBlt(Rect{0, 0, 3, 1}, src.view(), Rect{2, 0, 6, 1},
                 Rop::SrcCopy);  // outside the source
  EXPECT_EQ(Pixels(*untouched), (std::vector<std::vector<ColorRef>>{{kGreen, kGreen, kGreen}}));
}

TEST(GdiPen, WideHorizontalLineCoversSixRowsWithFlatEnds) {
  auto s = Surface::Create(30, 30, kWhite);
  DeviceContext dc(*s);
  dc.Line({2, 10}, {20, 10}, 6, 0x804000);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      // The six rows around y = 10 run from 10 - 3 to 10 + 2. The end point is exclusive, so the
      // last column painted is 19, and the flat ends add nothing beyond either end.
      bool inside = y >= 7 && y <= 12 && x >= 2 && x < 20;
      ASSERT_EQ(s->Pixel(x, y), inside ? 0x804000u : kWhite) << x << "," << y;
    }
}

TEST(GdiPen, ThinLinesAndClipping) {
  auto s = Surface::Create(8, 8, kWhite);
  DeviceContext dc(*s);
  dc.Line({3, -5}, {3, 20}, 1, kRed);  // vertical, runs off both edges
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(s->Pixel(3, y), kRed);
    EXPECT_EQ(s->Pixel(2, y), kWhite);
    EXPECT_EQ(s->Pixel(4, y), kWhite);
  }
  // A line without length has no direction to widen, so even a width of 5 leaves the surface
  // alone.
  dc.Line({0, 0}, {0, 0}, 5, kRed);  // a point draws nothing
  EXPECT_EQ(s->Pixel(0, 0), kWhite);
}

TEST(GdiPen, RasterOperationsOfPensAndBrushes) {
  // MaskPen ANDs: 0x123456 with 0x0F0F0F gives 0x020406. NotXorPen inverts the XOR within 24 bits,
  // so equal colours give white and red on black gives 0xFFFF00.
  struct Row {
    Rop2 rop;
    ColorRef before, pen, after;
  } rows[] = {
      {Rop2::CopyPen, 0x123456, 0x00FF00, 0x00FF00},
      {Rop2::MaskPen, 0x123456, 0x0F0F0F, 0x020406},
      {Rop2::NotXorPen, 0x123456, 0x123456, 0xFFFFFF},
      {Rop2::NotXorPen, 0x000000, 0x0000FF, 0xFFFF00},
  };
  for (const Row& r : rows) {
    auto s = Surface::Create(4, 1, r.before);
    DeviceContext dc(*s);
    dc.Line({0, 0}, {4, 0}, 1, r.pen, r.rop);
    // Samples column 2, well inside the line, so that the rule for its ends plays no part.
    EXPECT_EQ(s->Pixel(2, 0), r.after) << static_cast<int>(r.rop);
  }
  auto s = Surface::Create(4, 4, 0x123456);
  DeviceContext dc(*s);
  // Inverting with white turns 0x123456 into 0xEDCBA9, and the same call again restores it, which
  // is what makes PatInvert usable for temporary marks.
  dc.PatBlt(Rect{1, 1, 3, 3}, 0xFFFFFF, Rop::PatInvert);
  EXPECT_EQ(s->Pixel(1, 1), 0xEDCBA9u);
  EXPECT_EQ(s->Pixel(0, 0), 0x123456u);
  dc.PatBlt(Rect{1, 1, 3, 3}, 0xFFFFFF, Rop::PatInvert);
  EXPECT_EQ(s->Pixel(1, 1), 0x123456u);
}

// ---- text ------------------------------------------------------------

// The Windows ascent and units per em of the first face of a TrueType
// collection (or a plain font file), read from its OS/2 and head tables.
bool FaceMetrics(const std::string& file, int& winAscent, int& unitsPerEm) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Font files are big-endian. An offset past the end gives -1 here and 0 in u32, so a file that
  // could not be read has a table count of -1, the loop never runs and the function returns false.
  auto u16 = [&](size_t o) { return o + 2 <= b.size() ? (b[o] << 8) | b[o + 1] : -1; };
  auto u32 = [&](size_t o) {
    return o + 4 <= b.size() ? (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) |
                                   (uint32_t(b[o + 2]) << 8) | b[o + 3]
                             : 0u;
  };
  // A collection starts with "ttcf" and holds the offset of its first face at byte 12; a plain
  // font starts at 0.
  size_t font = (b.size() > 16 && std::string(b.begin(), b.begin() + 4) == "ttcf") ? u32(12) : 0;
  int tables = u16(font + 4);
  winAscent = unitsPerEm = 0;
  for (int i = 0; i < tables; ++i) {
    // The table records follow a 12-byte header and take 16 bytes each, with the tag first and the
    // table's offset at byte 8. That offset counts from the start of the file even in a
    // collection, so font is not added to it.
    size_t rec = font + 12 + static_cast<size_t>(i) * 16;
    std::string tag(b.begin() + static_cast<long>(rec), b.begin() + static_cast<long>(rec) + 4);
    size_t off = u32(rec + 8);
    if (tag == "OS/2") winAscent = u16(off + 74);
    if (tag == "head") unitsPerEm = u16(off + 18);
  }
  return winAscent > 0 && unitsPerEm > 0;
}

// The box around all ink, with right and bottom exclusive. The edges start inverted so that the
// first ink pixel sets all four; without ink they keep these values and count stays 0.
struct Ink {
  int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int count = 0;
  bool onlyColour = true;
};
// White counts as paper, so the text colour must not be white. A blended edge pixel counts as ink
// but clears onlyColour, which is how smoothing would be noticed.
Ink InkOf(const Surface& s, ColorRef colour) {
  Ink ink;
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) {
      ColorRef c = s.Pixel(x, y);
      if (c == kWhite) continue;
      if (c != colour) ink.onlyColour = false;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x + 1);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  return ink;
}

class GdiText : public ::testing::Test {
 protected:
  // The tests of this fixture measure one particular face. Without it they are skipped on a
  // developer's machine and fail in CI.
  void SetUp() override {
    file = FontFileOf(kSong);
    if (file.empty()) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << "the AR PL UMing CN face is not installed";
      GTEST_SKIP() << "the AR PL UMing CN face is not installed";
    }
  }
  // Draws on a fresh white surface and leaves DrawText's result in drawn. The next call overwrites
  // it, so check it straight after the call it belongs to.
  Surface Draw(const std::string& text, const Font& font, const TextStyle& style, int32_t x,
               int32_t y) {
    auto s = Surface::Create(200, 60, kWhite);
    DeviceContext dc(*s);
    drawn = DrawText(dc, x, y, text, font, style);
    return std::move(*s);
  }
  std::string file;
  bool drawn = false;
};

TEST_F(GdiText, SongAndSimSunResolveToTheUmingFace) {
  EXPECT_NE(file.find("uming.ttc"), std::string::npos) << file;
  EXPECT_EQ(FontFileOf("SimSun"), file);
  // An unknown family gives an empty path and not a substitute face; SetUp depends on this to tell
  // whether the face is installed.
  EXPECT_EQ(FontFileOf("No Such Family Anywhere"), "");
}

TEST_F(GdiText, MonochromeInkWithTheBaselineAtTheScaledWindowsAscent) {
  int ascent = 0, em = 0;
  ASSERT_TRUE(FaceMetrics(file, ascent, em));
  for (int h : {12, 16, 25}) {
    // The height is negative, which in GDI asks for the em size and not the cell height, so the
    // font units scale by h / em.
    auto metrics = MetricsOf(Font{-h, 400, false, kSong});
    ASSERT_TRUE(metrics);
    // Rounds to nearest in integers. An ascent of 880 at 1024 units per em and height 16 would be
    // 13.75, and (28160 + 1024) / 2048 gives 14. The 64-bit start keeps the product from
    // overflowing.
    const int expected = static_cast<int>((int64_t{ascent} * h * 2 + em) / (2 * em));
    EXPECT_EQ(metrics->ascent, expected) << "height " << h;
    // An H has no descender, so the bottom of its ink shows where the baseline is.
    Surface s = Draw("H", Font{-h, 400, false, kSong}, TextStyle{0x0000C0}, 10, 5);
    ASSERT_TRUE(drawn);
    Ink ink = InkOf(s, 0x0000C0);
    EXPECT_TRUE(ink.onlyColour) << "every ink pixel is exactly the text colour";
    // This face's Latin capitals stand a little above the baseline.
    EXPECT_LE(ink.bottom, 5 + expected) << "height " << h;
    // The allowance grows with the size, 3 pixels at height 16, so a baseline placed clearly too
    // high still fails.
    EXPECT_GE(ink.bottom, 5 + expected - h / 8 - 1) << "height " << h;
    Surface lower = Draw("H", Font{-h, 400, false, kSong}, TextStyle{0x0000C0}, 10, 12);
    // Moving the text from y = 5 to 12 must shift the ink by exactly 7, so the baseline depends on
    // y and not on a fixed position.
    EXPECT_EQ(InkOf(lower, 0x0000C0).bottom, ink.bottom + 7);
  }
  EXPECT_FALSE(MetricsOf(Font{0, 400, false, kSong}));
}

TEST_F(GdiText, CentredTextIsCentredOnItsAdvance) {
  Font font{-20, 400, false, kSong};
  std::string text = "2024-01-05";
  int32_t advance = TextAdvance(text, font);
  ASSERT_GT(advance, 0);
  Surface centred = Draw(text, font, TextStyle{kBlack, TextAlign::CenterTop}, 100, 10);
  // The halving drops the remainder: an advance of 101 centred on 100 starts at 50. A centred draw
  // that rounded the other way would be one pixel off and fail the comparison.
  Surface left = Draw(text, font, TextStyle{kBlack, TextAlign::LeftTop}, 100 - advance / 2, 10);
  EXPECT_EQ(Pixels(centred), Pixels(left));
}

TEST_F(GdiText, BoldOverstrikesKeepingAdvancesAndItalicSlants) {
  Font regular{-20, 400, false, kSong};
  Font bold{-20, 700, false, kSong};
  Font italic{-20, 400, true, kSong};
  std::string text = "\xD3\xA1\xD5\xC2";  // 印章
  // Bold may not widen the advances, or a line would change its length with its weight.
  EXPECT_EQ(TextAdvance(text, regular), TextAdvance(text, bold));
  Surface r = Draw(text, regular, TextStyle{}, 10, 10);
  Surface b = Draw(text, bold, TextStyle{}, 10, 10);
  Surface i = Draw(text, italic, TextStyle{}, 10, 10);
  // Bold is the regular glyph drawn twice, the second time one pixel to the right, so each regular
  // ink pixel must reappear in place and in the next column. The loop stops one column early to
  // keep x + 1 on the surface.
  for (int32_t y = 0; y < r.height(); ++y)
    for (int32_t x = 0; x + 1 < r.width(); ++x)
      if (r.Pixel(x, y) == kBlack) {
        ASSERT_EQ(b.Pixel(x, y), kBlack);
        ASSERT_EQ(b.Pixel(x + 1, y), kBlack);
      }
  EXPECT_GT(InkOf(b, kBlack).count, InkOf(r, kBlack).count);
  EXPECT_NE(Pixels(i), Pixels(r));
  EXPECT_TRUE(InkOf(i, kBlack).onlyColour);
}

TEST_F(GdiText, NothingForAnUnknownFaceAZeroHeightOrEmptyText) {
  Surface a = Draw("abc", Font{-20, 400, false, "No Such Family Anywhere"}, TextStyle{}, 10, 10);
  EXPECT_FALSE(drawn);
  // The surface is inspected too, because a false result alone would not rule out ink from a
  // substitute face.
  EXPECT_EQ(InkOf(a, kBlack).count, 0);
  Draw("abc", Font{0, 400, false, kSong}, TextStyle{}, 10, 10);
  EXPECT_FALSE(drawn);
  Draw("", Font{-20, 400, false, kSong}, TextStyle{}, 10, 10);
  EXPECT_FALSE(drawn);
}

TEST_F(GdiText, OpaqueTextFillsItsCell) {
  Surface s = Draw("ab", Font{-16, 400, false, kSong},
                   TextStyle{kBlack, TextAlign::LeftTop, true, kGreen}, 10, 10);
  // The cell begins exactly at the drawing position: its corner takes the background colour and
  // the column to its left stays white.
  EXPECT_EQ(s.Pixel(10, 10), kGreen);
  EXPECT_EQ(s.Pixel(9, 10), kWhite);
}

// The first face's post underline position and thickness and OS/2 average
// width, strike-out size and position, read from the file's tables.
struct LineMetrics {
  // All values are in font units. Positions count upwards from the baseline, so an underline below
  // it is negative.
  int underlinePosition = 0, underlineThickness = 0, avgWidth = 0, strikeSize = 0,
      strikePosition = 0, unitsPerEm = 0, winAscent = 0;
};
std::optional<LineMetrics> FaceLines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Past the end this gives 0, so a file that could not be read has no tables to loop over.
  auto u16 = [&](size_t o) { return o + 2 <= b.size() ? (b[o] << 8) | b[o + 1] : 0; };
  // Goes through int16_t to recover the sign; read unsigned, a position of -100 would become
  // 65436.
  auto s16 = [&](size_t o) { return static_cast<int>(static_cast<int16_t>(u16(o))); };
  auto u32 = [&](size_t o) {
    return o + 4 <= b.size() ? (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) |
                                   (uint32_t(b[o + 2]) << 8) | b[o + 3]
                             : 0u;
  };
  size_t font = (b.size() > 16 && std::string(b.begin(), b.begin() + 4) == "ttcf") ? u32(12) : 0;
  LineMetrics m;
  int found = 0;
  for (int i = 0; i < u16(font + 4); ++i) {
    size_t rec = font + 12 + static_cast<size_t>(i) * 16;
    std::string tag(b.begin() + static_cast<long>(rec), b.begin() + static_cast<long>(rec) + 4);
    size_t off = u32(rec + 8);
    if (tag == "OS/2") {
      m.avgWidth = s16(off + 2);
      m.strikeSize = s16(off + 26);
      m.strikePosition = s16(off + 28);
      m.winAscent = u16(off + 74);
      ++found;
    } else if (tag == "post") {
      m.underlinePosition = s16(off + 8);
      m.underlineThickness = s16(off + 10);
      ++found;
    } else if (tag == "head") {
      m.unitsPerEm = u16(off + 18);
      ++found;
    }
  }
  // All three tables must have been found, since a missing one would leave zeros that look like
  // real metrics. The units per em are a divisor later on.
  if (found != 3 || m.unitsPerEm == 0) return std::nullopt;
  return m;
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The sign applied before the call
// therefore does not change the distance.
int RoundScale(int v, int h, int em) {
  double r = std::round(double(v) * h / em);
  return static_cast<int>(r);
}

TEST_F(GdiText, UnderlineAndStrikeOutAreRowsAcrossTheAdvance) {
  auto m = FaceLines(file);
  ASSERT_TRUE(m);
  const std::string text = "ab\xD3\xA1";  // ab印
  for (int h : {12, 20}) {
    Font plain{-h, 400, false, kSong};
    const int32_t advance = TextAdvance(text, plain);
    // The text starts at y = 10 and its baseline lies one scaled Windows ascent below that.
    const int baseline = 10 + RoundScale(m->winAscent, h, m->unitsPerEm);
    // Surface rows count downwards and font positions upwards, so the underline position is
    // negated and added while the strike-out position is subtracted. A line that scales to less
    // than half a pixel still gets one row.
    struct Case {
      bool underline;
      int from, rows;
    } cases[] = {
        {true, baseline + RoundScale(-m->underlinePosition, h, m->unitsPerEm),
         std::max(1, RoundScale(m->underlineThickness, h, m->unitsPerEm))},
        {false, baseline - RoundScale(m->strikePosition, h, m->unitsPerEm),
         std::max(1, RoundScale(m->strikeSize, h, m->unitsPerEm))},
    };
    // The same text without lines. Outside the band each styled picture must match it exactly, so
    // a line may neither shift a glyph nor change its ink.
    Surface base = Draw(text, plain, TextStyle{kRed}, 10, 10);
    for (const Case& c : cases) {
      Font styled = plain;
      (c.underline ? styled.underline : styled.strikeOut) = true;
      Surface s = Draw(text, styled, TextStyle{kRed}, 10, 10);
      for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x) {
          // The band spans the advance and not the ink, so it also covers the blank space beside
          // the glyphs.
          const bool band = y >= c.from && y < c.from + c.rows && x >= 10 && x < 10 + advance;
          if (band) {
            ASSERT_EQ(s.Pixel(x, y), kRed) << h << " " << c.underline << " at " << x << "," << y;
          } else {
            ASSERT_EQ(s.Pixel(x, y), base.Pixel(x, y)) << h << " " << c.underline << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST_F(GdiText, AverageWidthAndCellOfTheTooltipFont) {
  auto m = FaceLines(file);
  ASSERT_TRUE(m);
  auto metrics = MetricsOf(Font{-12, 400, false, kSong});
  ASSERT_TRUE(metrics);
  // The first check derives the width from the font's own table and the next two pin the resulting
  // pixels, so a different release of the face would be noticed as well.
  EXPECT_EQ(metrics->averageWidth, RoundScale(m->avgWidth, 12, m->unitsPerEm));
  EXPECT_EQ(metrics->averageWidth, 6);
  EXPECT_EQ(metrics->cellHeight, 13);
}

TEST_F(GdiText, TextHonoursTheClipRegion) {
  Font font{-20, 400, false, kSong};
  const std::string text = "\xD3\xA1\xD5\xC2";
  Surface whole = Draw(text, font, TextStyle{}, 10, 10);
  auto s = Surface::Create(200, 60, kWhite);
  DeviceContext dc(*s);
  // The right edge at 25 is meant to cut through the first character, whose 20-pixel em starts at
  // 10. Clipping therefore has to work within a glyph and not just drop whole ones.
  const Rect keep{10, 10, 25, 40};
  dc.SetClip(Region::FromRect(keep));
  ASSERT_TRUE(DrawText(dc, 10, 10, text, font, TextStyle{}));
  int inside = 0;
  for (int32_t y = 0; y < s->height(); ++y)
    for (int32_t x = 0; x < s->width(); ++x) {
      const bool in = x >= keep.left && x < keep.right && y >= keep.top && y < keep.bottom;
      ASSERT_EQ(s->Pixel(x, y), in ? whole.Pixel(x, y) : kWhite) << x << "," << y;
      // Counts the ink that survives; without it the test would also pass on a region that
      // happened to hold none.
      inside += in && whole.Pixel(x, y) == kBlack;
    }
  EXPECT_GT(inside, 0);
}

TEST_F(GdiText, RepeatedDrawingFromTheGlyphCacheIsIdentical) {
  Font font{-16, 800, true, kSong};
  const std::string text = "\xD3\xA1x\xD5\xC2";
  // The first drawing can fill the cache and the last one can use it, so a glyph stored under too
  // weak a key would make the two differ.
  Surface first = Draw(text, font, TextStyle{kBlue}, 5, 5);
  // Other sizes and slants in between must not disturb the cached glyphs.
  Draw(text, Font{-17, 400, false, kSong}, TextStyle{}, 5, 5);
  Surface again = Draw(text, font, TextStyle{kBlue}, 5, 5);
  EXPECT_EQ(Pixels(first), Pixels(again));
  // Two blank surfaces would also be equal, so there has to be some ink.
  EXPECT_GT(InkOf(first, kBlue).count, 0);
}

// ---- surfaces handed to page script ----------------------------------

TEST(GdiSurfaceRegistry, HandsOutOnlyIssuedHandles) {
  SurfaceRegistry registry;
  // Each row breaks one rule: a zero side, a side of 16385, a zero resolution or one of 2401. The
  // value 2400 is accepted further down, so that limit is tested from both sides.
  struct Bad {
    int32_t w, h, dpi;
  } bad[] = {{0, 10, 96}, {10, 0, 96}, {16385, 1, 96}, {1, 16385, 96}, {10, 10, 0}, {10, 10, 2401}};
  // Zero stands for failure, which is why issued handles are checked to be positive.
  for (const Bad& b : bad)
    EXPECT_EQ(registry.Create(b.w, b.h, b.dpi), 0) << b.w << "x" << b.h << "@" << b.dpi;
  int32_t a = registry.Create(16, 8, 192);
  int32_t b = registry.Create(1, 1, 2400);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  ASSERT_NE(registry.Find(a), nullptr);
  EXPECT_EQ(registry.Find(a)->dpi(), 192);
  EXPECT_EQ(registry.Find(a)->surface().width(), 16);
  EXPECT_EQ(registry.Find(a)->surface().Pixel(3, 3), kWhite);
  // Numbers that were never handed out find nothing, even when they lie right beside a valid
  // handle.
  for (int32_t guess : {0, 1, -1, a + 100, b + 1})
    EXPECT_EQ(registry.Find(guess), nullptr) << guess;
  auto png = registry.Png(a);
  ASSERT_TRUE(png);
  // Byte 0 of the PNG signature is 0x89 and the three letters follow it.
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  EXPECT_TRUE(registry.Release(a));
  EXPECT_EQ(registry.Find(a), nullptr);
  EXPECT_FALSE(registry.Png(a));
  // If the number were used again, a script still holding the released handle would reach someone
  // else's surface.
  EXPECT_NE(registry.Create(2, 2, 96), a);  // never reissued
}

}  // namespace
}  // namespace velumar::gdi

namespace velumar::gdi {
namespace {

// A pattern brush is anchored at the context's origin, whatever the
// rectangle's phase, and clipped to the surface; PatCopy paints both
// colours, PatInvert XORs them.
TEST(GdiPattern, PatternBrushIsAnchoredAtTheOriginAndClipped) {
  // The alternating rows 0xAA and 0x55 form a checkerboard of single pixels, so a phase that is
  // off by one swaps the two colours everywhere.
  const PatternBrush brush{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, Rgb(1, 2, 3),
                           Rgb(200, 100, 50)};
  for (Rop rop : {Rop::PatCopy, Rop::PatInvert}) {
    auto s = Surface::Create(40, 12, Rgb(16, 32, 64));
    ASSERT_TRUE(s);
    DeviceContext dc(*s);
    // The corner (3, -2) has an odd coordinate sum. A pattern anchored there instead of at the
    // origin would come out inverted, while an even sum would hide the mistake.
    dc.PatBlt(Rect{3, -2, 60, 9}, brush, rop);
    for (int32_t y = 0; y < 12; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        ColorRef c = (x + y) % 2 == 0 ? brush.one : brush.zero;
        // PatInvert combines the brush with what is already there, here the uniform fill, so the
        // expected colour is one XOR away from the copied one.
        if (rop == Rop::PatInvert) c ^= Rgb(16, 32, 64);
        // Of the rectangle only the left edge 3 and the exclusive bottom edge 9 fall on the
        // surface; the top at -2 and the right at 60 are clipped by its 40 x 12 pixels.
        ColorRef want = x >= 3 && y < 9 ? c : Rgb(16, 32, 64);
        ASSERT_EQ(s->Pixel(x, y), want) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace velumar::gdi
