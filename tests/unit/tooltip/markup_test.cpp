// The tooltip markup: parsing and layout of the measure pass, and the exact
// pixels of the draw pass for markup without glyphs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/builtin_settings.h"
#include "platform/gdi/text.h"
#include "tooltip/markup.h"

namespace velumar::tooltip {
namespace {

using gdi::ColorRef;
using gdi::kBlack;
using gdi::kWhite;

constexpr ColorRef kRed = 0x0000FF;

class Markup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gdi::FontFileOf(BaseFont(96).face).empty()) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << "the AR PL UMing CN face is not installed";
      GTEST_SKIP() << "the AR PL UMing CN face is not installed";
    }
  }
  void TearDown() override { settings::Builtin() = saved_; }

  BlockSize Measure(std::string_view text) {
    auto s = gdi::Surface::Create(1, 1);
    gdi::DeviceContext dc(*s);
    return RenderMarkup(dc, gdi::Rect{}, text, MarkupPass::Measure, lines);
  }
  // Measures, then draws into the (W + 1) x (H + 1) block on white.
  gdi::Surface Block(std::string_view text, BlockSize* size = nullptr) {
    BlockSize b = Measure(text);
    if (size != nullptr) *size = b;
    auto s = gdi::Surface::Create(b.width + 1, b.height + 1, kWhite);
    gdi::DeviceContext dc(*s);
    RenderMarkup(dc, gdi::Rect{0, 0, b.width + 1, b.height + 1}, text, MarkupPass::Draw, lines);
    return std::move(*s);
  }
  int32_t Advance(std::string_view gbk, bool bold = false) {
    gdi::Font f = BaseFont(96);
    if (bold) f.weight = 800;
    return gdi::TextAdvance(gbk, f);
  }

  MarkupLines lines;
  settings::BuiltinSettings saved_ = settings::Builtin();
};

TEST_F(Markup, BaseFontMetrics) {
  gdi::Font f = BaseFont(96);
  EXPECT_EQ(f.height, -12);
  EXPECT_EQ(f.weight, 400);
  auto m = gdi::MetricsOf(f);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cellHeight, 13);   // H0
  EXPECT_EQ(m->averageWidth, 6);  // A0: tabs are 24 pixels
  EXPECT_EQ(BaseFont(120).height, -15);
  EXPECT_EQ(MulDiv(51, 50, 100), 26);  // halves away from zero
  EXPECT_EQ(MulDiv(-51, 50, 100), -26);
  EXPECT_EQ(MulDiv(49, 50, 100), 25);
  EXPECT_EQ(MulDiv(1, 1, 0), 0);
}

// Glyph-free markup: rules, tabs and breaks, with H0 = 13 and tabs of 24.
TEST_F(Markup, MeasureTable) {
  struct Row {
    const char* text;
    BlockSize size;
  } rows[] = {
      {"", {0, 0}},     // no line at all
      {"\r", {0, 13}},  // one empty line
      {"\n", {0, 26}},  // a break and the final one
      {"<hr=50>", {50, 13}},
      {"<HR=50>", {50, 13}},    // names compare case-insensitively
      {"<hr =5>", {0, 13}},     // "=" not directly after the name: "<hr>"
      {"<hr=>", {0, 13}},       // empty value: the default 100 percent
      {"<hr=0x10>", {16, 13}},  // strtol base 0
      {"<hr=010>", {8, 13}},
      {"<hr=08>", {0, 13}},  // octal stops at 8
      {"<hr=12abc>", {12, 13}},
      {"<hr=-5>", {0, 13}},  // pixels clamp to 0..4096
      {"<hr=99999>", {4096, 13}},
      {"<hr=99999999999999>", {4096, 13}},  // saturates as a 32-bit long
      {"<hr=4096><hr=4096>", {4096, 13}},   // the block clamps to 4096
      {"<hr=50%>", {0, 13}},                // percent adds no width when measured
      {"<hr=50><br=2>", {50, 39}},          // two lines of 13, then the final break
      {"<br=0>", {0, 26}},                  // counts clamp to 1..256
      {"<br=1000>", {0, 256 * 13 + 13}},
      {"<br=2/>", {0, 39}},
      {"<br/>", {0, 26}},    // a slash after the name is ignored
      {"</br=5>", {0, 26}},  // closing tags take no value
      {"<t>", {24, 13}},
      {"<t=2>", {48, 13}},
      {"<t=0>", {24, 13}},
      {"<t=9999>", {256 * 24, 13}},  // 6144 clamps to 4096 in the block
      {"\t\t", {48, 13}},
      {"<hr=5><t>", {24, 13}},  // to the next stop counts as one tab
      {"<hr=5><t=2>", {48, 13}},
      {"<hr=24><t=2>", {72, 13}},                         // on a stop: two whole tabs
      {"<hr=10></b></ct></cb></al_c><hr=10>", {20, 13}},  // closings without openings
      {"<img=a b.png><ilst=3><unknown=7><hr=1>", {1, 13}},
      {"<hr=50><", {50, 13}},       // "<" as the last byte draws nothing more
      {"<hr=50><hr=20", {50, 13}},  // an unterminated tag is dropped
      {"<hr=50><b", {50, 13}},
      {"<hr<=7>", {0, 13}},  // "<" inside a tag is an ordinary byte
  };
  for (const Row& r : rows) {
    BlockSize got = Measure(r.text);
    EXPECT_EQ(got.width, r.size.width > 4096 ? 4096 : r.size.width) << r.text;
    EXPECT_EQ(got.height, r.size.height) << r.text;
  }
}

TEST_F(Markup, LineWidthsHeightsAndPercentRules) {
  // The percent rule's line gets MulDiv(percent, widest, 100) after measuring.
  EXPECT_EQ(Measure("<hr=50><br><hr=50%>"), (BlockSize{50, 26}));
  EXPECT_EQ(lines.widths, (std::vector<int64_t>{50, 25}));
  EXPECT_EQ(lines.heights, (std::vector<int64_t>{13, 13}));
  EXPECT_EQ(Measure("<hr=33><hr=50%><hr=50%><br><hr=7>"), (BlockSize{33, 26}));
  EXPECT_EQ(lines.widths, (std::vector<int64_t>{33 + 33, 7}));
  EXPECT_EQ(Measure("<hr=100%>"), (BlockSize{0, 13}));
  EXPECT_EQ(lines.widths, (std::vector<int64_t>{0}));
  EXPECT_EQ(Measure("<hr=-50%><hr=3>"), (BlockSize{3, 13}));  // negative percent is 0
  // Measuring again starts from empty arrays.
  EXPECT_EQ(Measure(""), (BlockSize{0, 0}));
  EXPECT_TRUE(lines.widths.empty());
}

TEST_F(Markup, TextRunsAndLiterals) {
  const int32_t lt = Advance("<b>");
  EXPECT_EQ(Measure("<<b>"), (BlockSize{lt, 13}));  // three plain characters
  EXPECT_EQ(Measure("x<b>y</b>z"), (BlockSize{Advance("xyz"), 13}));
  EXPECT_EQ(Measure("a\r\nbb"), (BlockSize{Advance("bb"), 26}));
  EXPECT_EQ(lines.widths, (std::vector<int64_t>{Advance("a"), Advance("bb")}));
  EXPECT_EQ(Measure("a<t=2>b"), (BlockSize{48 + Advance("b"), 13}));
  // A lead byte without its trail byte is measured as the text layer does
  // and never reads past its run.
  const std::string lone = "\x81<hr=5>";
  EXPECT_EQ(Measure(lone).width, Advance("\x81") + 5);
}

TEST_F(Markup, LongMarkupIsCutAtAWholeCharacter) {
  const std::string ch = "\xB0\xA1";  // 啊
  const std::string fits = std::string(4094, '\r') + ch;
  const std::string crosses = std::string(4095, '\r') + ch;
  EXPECT_EQ(Measure(fits).width, Advance(ch));
  EXPECT_EQ(Measure(crosses).width, 0);
  EXPECT_EQ(Measure(crosses + "<hr=9>").width, 0);
}

TEST_F(Markup, DeepNestingIsOnlySwitches) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<b><i>";
  deep.resize(4096);                                   // the cut keeps whole tags up to there
  EXPECT_EQ(Measure(deep + "x"), (BlockSize{0, 13}));  // "x" lies past the cut
  std::string shallow;
  for (int i = 0; i < 100; ++i) shallow += "<b><i>";
  EXPECT_EQ(Measure(shallow + "x").width, Advance("x"));
}

// The draw pass of glyph-free markup, every pixel: rules are one row at
// y + lineHeight / 2 from x to x + length - 1.
struct Segment {
  int32_t x0, x1, y;
  ColorRef colour;
};
void ExpectOnly(const gdi::Surface& s, const std::vector<Segment>& segments, const char* text) {
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) {
      ColorRef want = kWhite;
      for (const Segment& g : segments)
        if (y == g.y && x >= g.x0 && x < g.x1) want = g.colour;
      ASSERT_EQ(s.Pixel(x, y), want) << text << " at " << x << "," << y;
    }
}

TEST_F(Markup, DrawnRulesAlignmentAndColours) {
  settings::Builtin().tipInfoTextColour = 0x00AA00;  // what "</ct>" restores
  struct Row {
    const char* text;
    std::vector<Segment> segments;
  } rows[] = {
      {"<hr=50>", {{0, 50, 6, kBlack}}},  // the draw pass starts in black
      {"<hr>", {{0, 1, 6, kBlack}}},      // full width of the 0-wide block: 1 pixel of 1
      {"<hr=50><br><hr=50%>", {{0, 50, 6, kBlack}, {0, 26, 19, kBlack}}},  // MulDiv(51, 50, 100)
      {"<hr=50><br><hr>", {{0, 50, 6, kBlack}, {0, 51, 19, kBlack}}},
      {"<ct=0xff><hr=10><ct=0x1ff0000></ct><hr=10>", {{0, 10, 6, kRed}, {10, 20, 6, 0x00AA00}}},
      {"<ct><hr=10>", {{0, 10, 6, 0x00AA00}}},
      {"<hr=50><br=2><hr=5>", {{0, 50, 6, kBlack}, {0, 5, 32, kBlack}}},  // an empty line between
      {"<al_c><hr=10><br><al><hr=50>", {{20, 30, 6, kBlack}, {0, 50, 19, kBlack}}},
      {"<al_r><hr=10><br><al_l><hr=50>", {{41, 51, 6, kBlack}, {0, 50, 19, kBlack}}},
      {"<al_c><hr=10><br><hr=50><br></al_c><hr=3>",
       {{20, 30, 6, kBlack}, {0, 50, 19, kBlack}, {0, 3, 32, kBlack}}},
      {"<al_c><hr=10><t><hr=2><br><al><hr=50>",  // widths 26 and 50: centred at 12
       {{12, 22, 6, kBlack}, {24, 26, 6, kBlack}, {0, 50, 19, kBlack}}},
      {"<hr=5><t=2><hr=1>", {{0, 5, 6, kBlack}, {48, 49, 6, kBlack}}},
  };
  for (const Row& r : rows) ExpectOnly(Block(r.text), r.segments, r.text);
}

TEST_F(Markup, CentredShortLineSitsWithinTheLongerLine) {
  const std::string title = "\xD3\xA1\xD5\xC2";                     // 印章
  const std::string body = "\xC7\xA9\xD5\xC2\xD3\xC3\xBB\xA7:abc";  // 签章用户:abc
  BlockSize size;
  gdi::Surface s = Block("<al_c>" + title + "<br><al>" + body, &size);
  EXPECT_EQ(size.width, Advance(body));
  // The same title drawn alone at the centred x.
  const int32_t x = (size.width + 1 - Advance(title)) / 2;
  auto want = gdi::Surface::Create(size.width + 1, size.height + 1, kWhite);
  gdi::DeviceContext dc(*want);
  gdi::DrawText(dc, x, 0, title, BaseFont(96), gdi::TextStyle{});
  gdi::DrawText(dc, 0, 13, body, BaseFont(96), gdi::TextStyle{});
  for (int32_t py = 0; py < s.height(); ++py)
    for (int32_t px = 0; px < s.width(); ++px) ASSERT_EQ(s.Pixel(px, py), want->Pixel(px, py));
}

TEST_F(Markup, DrawnTextMatchesTheTextLayer) {
  struct Row {
    const char* markup;
    const char* text;  // drawn at 0, 0 by the text layer
    int32_t x;
    gdi::Font font;
    gdi::TextStyle style;
  };
  gdi::Font bold = BaseFont(96);
  bold.weight = 800;
  gdi::Font underlined = BaseFont(96);
  underlined.underline = true;
  underlined.italic = true;
  gdi::Font struck = BaseFont(96);
  struck.strikeOut = true;
  const Row rows[] = {
      {"<B>x", "x", 0, bold, {}},  // "<B>" switches bold like "<b>"
      {"<b>x", "x", 0, bold, {}},
      {"<<b>", "<b>", 0, BaseFont(96), {}},
      {"<i><u>x", "x", 0, underlined, {}},
      {"<s>x</s>", "x", 0, struck, {}},
      {"<cb=0xff00>x", "x", 0, BaseFont(96), {kBlack, gdi::TextAlign::LeftTop, true, 0x00FF00}},
      {"<ct=0xff>x", "x", 0, BaseFont(96), {kRed}},
      {"<t=2>b", "b", 48, BaseFont(96), {}},
  };
  for (const Row& r : rows) {
    gdi::Surface s = Block(r.markup);
    auto want = gdi::Surface::Create(s.width(), s.height(), kWhite);
    gdi::DeviceContext dc(*want);
    gdi::DrawText(dc, r.x, 0, r.text, r.font, r.style);
    for (int32_t y = 0; y < s.height(); ++y)
      for (int32_t x = 0; x < s.width(); ++x)
        ASSERT_EQ(s.Pixel(x, y), want->Pixel(x, y)) << r.markup << " at " << x << "," << y;
  }
  // "a<t=2>b": b at the second tab stop, 48.
  gdi::Surface ab = Block("a<t=2>b");
  auto want = gdi::Surface::Create(ab.width(), ab.height(), kWhite);
  gdi::DeviceContext dc(*want);
  gdi::DrawText(dc, 0, 0, "a", BaseFont(96), {});
  gdi::DrawText(dc, 48, 0, "b", BaseFont(96), {});
  for (int32_t y = 0; y < ab.height(); ++y)
    for (int32_t x = 0; x < ab.width(); ++x) ASSERT_EQ(ab.Pixel(x, y), want->Pixel(x, y));
  // "</cb>" goes back to transparent text.
  gdi::Surface back = Block("<cb=0xff00>x</cb>y");
  EXPECT_EQ(back.Pixel(Advance("x") + 1, 0), kWhite);
  EXPECT_EQ(back.Pixel(0, 0), 0x00FF00u);
}

}  // namespace
}  // namespace velumar::tooltip
