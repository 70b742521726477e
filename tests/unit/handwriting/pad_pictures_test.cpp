// The handwriting windows' fixed pictures against a second drawing written
// from the drawing rules alone (tests/reference/pad_pictures_cases.py): the
// toolbar gradient at several widths (side bands shrinking below 26 pixels)
// and colour sets, the strip with and without the pressed eraser, the
// palette and HALFTONE stretches; plus the strip layout that clicks are
// aimed at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "handwriting/button_images.h"
#include "handwriting/pad_toolbar.h"
#include "platform/gdi/device_context.h"
#include "platform/text/ansi.h"

namespace velumar::handwriting {
namespace {

using gdi::ColorRef;

// Row y holds six hex digits for each pixel, red first, so pixel x begins at character 6 * x and a
// full row is 6 * w characters long.
struct Picture {
  int32_t w = 0, h = 0;
  std::vector<std::string> rows;
};

// A tiny reader of the cases file: {"name": {"w": N, "h": N, "rows": ["hex", ...]}, ...}.
std::map<std::string, Picture> ReadCases(const std::string& path) {
  // A file that cannot be opened reads as empty text. The loop below then finds no case, the map
  // stays empty, and each comparison fails on the name it looks up.
  std::ifstream in(path);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::map<std::string, Picture> out;
  size_t at = 0;
  // Gives the text between the next two quotes from `from` on and leaves `end` just past the
  // closing one, so calls can be chained along the rows. Escaped quotes are not understood; names
  // and hex rows need none.
  auto quoted = [&](size_t from, size_t& end) {
    size_t a = text.find('"', from);
    size_t b = text.find('"', a + 1);
    end = b + 1;
    return text.substr(a + 1, b - a - 1);
  };
  // Skips the key, its two quotes and the colon, which is the + 3; atoi then passes over the space
  // and stops at the comma.
  auto number = [&](const std::string& key, size_t from) {
    size_t k = text.find("\"" + key + "\":", from);
    return std::atoi(text.c_str() + k + key.size() + 3);
  };
  // The pattern begins with the quote that closes a case's name, so `at` is the end of the name,
  // and searching backwards from at - 1 finds its opening quote.
  while ((at = text.find("\": {\"w\"", at)) != std::string::npos) {
    size_t start = text.rfind('"', at - 1);
    std::string name = text.substr(start + 1, at - start - 1);
    Picture p;
    p.w = number("w", at);
    p.h = number("h", at);
    // 9 is the length of the searched text itself, so the search for row strings starts right
    // after the bracket.
    size_t rows = text.find("\"rows\": [", at) + 9;
    size_t end = rows;
    // The height read just before decides how many strings belong to this picture; one too many
    // would take the name of the next case as a row.
    for (int32_t i = 0; i < p.h; ++i) p.rows.push_back(quoted(end, end));
    out[name] = p;
    at = end;
  }
  return out;
}

const std::map<std::string, Picture>& Cases() {
  // The script runs once, at the first lookup, and later tests share the result. The map is not
  // changed afterwards, so references and iterators into it stay good for the whole run.
  static const std::map<std::string, Picture> cases = [] {
    std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/pad_pictures_cases.json";
    std::string cmd = "python3 " VELUMAR_SOURCE_DIR "/tests/reference/pad_pictures_cases.py " + out;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // the map.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto c = ReadCases(out);
    std::remove(out.c_str());
    return c;
  }();
  return cases;
}

// The red byte is the lowest one of a ColorRef, so 0xFAF4F3 becomes "f3f4fa", the order used in
// the reference rows. The buffer has room for six digits and the terminating zero.
std::string Hex(ColorRef c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", gdi::RedOf(c), gdi::GreenOf(c), gdi::BlueOf(c));
  return buf;
}

// Compares the surface with the named reference picture; `skip` leaves pixels out.
template <typename Skip>
void ExpectPicture(const gdi::Surface& s, const std::string& name, Skip skip) {
  auto it = Cases().find(name);
  // A failing ASSERT leaves only this function. The calling test goes on, so one wrong picture
  // does not hide the result of the next.
  ASSERT_NE(it, Cases().end()) << name;
  const Picture& want = it->second;
  // The sizes come first because the loops below run over the reference's size and read the
  // surface at the same places.
  ASSERT_EQ(s.width(), want.w) << name;
  ASSERT_EQ(s.height(), want.h) << name;
  for (int32_t y = 0; y < want.h; ++y) {
    for (int32_t x = 0; x < want.w; ++x) {
      if (skip(x, y)) continue;
      // Pixel 3, for example, is characters 18 to 23 of its row.
      std::string w = want.rows[static_cast<size_t>(y)].substr(static_cast<size_t>(6 * x), 6);
      ASSERT_EQ(Hex(s.Pixel(x, y)), w) << name << " at (" << x << ", " << y << ")";
    }
  }
}
void ExpectPicture(const gdi::Surface& s, const std::string& name) {
  ExpectPicture(s, name, [](int32_t, int32_t) { return false; });
}

gdi::Surface Blank(int32_t w, int32_t h, ColorRef c = gdi::kWhite) {
  return *gdi::Surface::Create(w, h, c);
}

TEST(PadPictures, GradientMatchesTheReference) {
  struct Case {
    const char* name;
    int32_t w, h;
    BandColours colours;
  };
  const BandColours defaults;
  // The flat cases give two neighbouring colours the same value, so one stretch has no difference
  // to step through. The height of 31 cannot be halved evenly.
  const Case cases[] = {
      {"gradient-344x40", 344, 40, defaults},
      {"gradient-600x40", 600, 40, defaults},
      {"gradient-26x40", 26, 40, defaults},
      {"gradient-25x40", 25, 40, defaults},
      {"gradient-20x40", 20, 40, defaults},
      {"gradient-5x40", 5, 40, defaults},
      {"gradient-3x40", 3, 40, defaults},
      {"gradient-344x74", 344, 74, defaults},
      {"gradient-rising-60x31", 60, 31, {0x102030, 0x405070, 0xF0E0D0, 0x000000}},
      {"gradient-flat-top-40x40", 40, 40, {0x123456, 0x123456, 0xFFFFFF, 0x000000}},
      {"gradient-flat-bottom-40x40", 40, 40, {0x000000, 0x808080, 0x808080, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    gdi::Surface s = Blank(c.w, c.h);
    PaintGradient(s, gdi::Rect{0, 0, c.w, c.h}, c.colours);
    ExpectPicture(s, c.name);
  }
}

TEST(PadPictures, GradientStaysInsideItsRectangle) {
  gdi::Surface s = Blank(30, 50, 0x010203);
  // Right and bottom are exclusive: columns 5 to 8 and rows 5 to 44 are painted, while column 9
  // and row 45 keep the background.
  PaintGradient(s, gdi::Rect{5, 5, 9, 45}, BandColours{});
  for (int32_t y = 0; y < 50; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      bool inside = x >= 5 && x < 9 && y >= 5 && y < 45;
      if (inside) {
        ASSERT_NE(s.Pixel(x, y), 0x010203u) << x << "," << y;
      } else {
        ASSERT_EQ(s.Pixel(x, y), 0x010203u) << x << "," << y;
      }
    }
  }
}

TEST(PadPictures, StripLayout) {
  // Cells from x = 2, 36 wide, separators after the redo and eraser buttons.
  struct Cell {
    int32_t command, left;
  };
  // Neighbouring cells touch, as 82 + 36 = 118. A separator adds 8 pixels: redo ends at 74 and
  // colour starts at 82, the eraser ends at 262 and accept starts at 270.
  const Cell cells[] = {{command::kUndo, 2},       {command::kRedo, 38},
                        {command::kColour, 82},    {command::kPenWidth, 118},
                        {command::kSensitivity, 154}, {command::kZoomMenu, 190},
                        {command::kEraser, 226},   {command::kAccept, 270},
                        {command::kCancel, 306}};
  for (const Cell& c : cells) {
    // Top left belongs to the cell and right and bottom do not, so the two clicks below hit its
    // first and its last pixel.
    EXPECT_EQ(CellOf(c.command), (gdi::Rect{c.left, 2, c.left + 36, 38})) << c.command;
    EXPECT_EQ(CommandAt({c.left, 2}), c.command);
    EXPECT_EQ(CommandAt({c.left + 35, 37}), c.command);
  }
  // In order: the left margin, above the cells, the first row below them, the two separator gaps,
  // and the first column after cancel, 306 + 36 = 342.
  for (gdi::Point outside : {gdi::Point{1, 20}, gdi::Point{20, 1}, gdi::Point{20, 38},
                             gdi::Point{78, 20}, gdi::Point{266, 20}, gdi::Point{342, 20}}) {
    EXPECT_FALSE(CommandAt(outside)) << outside.x << "," << outside.y;
  }
  // Two entries of the table carry command 0, the separators, and still must not be found as
  // cells.
  EXPECT_TRUE(CellOf(0).empty());
  // Positions 2 and 8 are the separators; the eraser is the one check button.
  for (size_t p = 0; p < 11; ++p) {
    const ToolbarButton& b = ToolbarButtons()[p];
    EXPECT_EQ(b.command == 0, p == 2 || p == 8) << p;
    EXPECT_EQ(b.check, p == 7) << p;
  }
  // Images are numbered over the real buttons only: position 9 has two separators before it, hence
  // 7.
  EXPECT_EQ(ToolbarButtons()[9].image, 7);
  // A click is a press and a release in one cell.
  StripClicks clicks;
  // Pen width covers x 118 to 153, so 150 is still in it and 160 is in the sensitivity cell.
  clicks.Press({120, 20});
  EXPECT_EQ(clicks.Release({160, 20}), std::nullopt);  // released over the next cell
  clicks.Press({120, 20});
  EXPECT_EQ(clicks.Release({150, 30}), command::kPenWidth);
}

// A strip as the windows draw it: the gradient over the strip, the buttons on it.
gdi::Surface Strip(int32_t width, bool pressed) {
  gdi::Surface s = Blank(width, kStripHeight);
  // The gradient has to come first, since it fills the whole rectangle and would cover the
  // buttons.
  PaintGradient(s, gdi::Rect{0, 0, width, kStripHeight}, BandColours{});
  DrawStripButtons(s, {0, 0}, pressed);
  return s;
}

TEST(PadPictures, StripsMatchTheReference) {
  ExpectPicture(Strip(kStripWidth, false), "strip");
  ExpectPicture(Strip(kStripWidth, true), "strip-eraser");
  // The surface ends at column 20, inside the undo cell that runs from 2 to 38, so the buttons are
  // cut at its edge.
  ExpectPicture(Strip(20, false), "band-20");
}

TEST(PadPictures, PaletteMatchesTheReference) {
  constexpr int32_t kW = 344, kH = 74, kCaption = 20;
  // The green surface leaves 7 pixels to the left, 13 to the right, 3 above and 7 below the
  // palette, so drawing past any side shows.
  gdi::Surface s = Blank(kW + 20, kH + 10, 0x00FF00);
  text::AnsiCodec ansi(936);
  DrawPalette(s, {7, 3}, BandColours{}, true, ansi);
  // The reference picture starts at (0, 0), so the palette's area is copied out of the larger
  // surface before it is compared.
  auto part = gdi::Surface::Create(kW, kH);
  ASSERT_TRUE(part);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) part->SetPixel(x, y, s.Pixel(7 + x, 3 + y));
  // The caption's text is the text renderer's: black pixels inside the
  // caption, right of and below the inset.
  int black = 0;
  for (int32_t y = 0; y < kCaption; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      ColorRef c = part->Pixel(x, y);
      if (c == gdi::kBlack) {
        ++black;
        EXPECT_TRUE(x >= 4 && y >= 4 && x < 4 + 4 * 12 + 4) << x << "," << y;
      } else {
        ASSERT_EQ(c, kCaptionColour) << x << "," << y;
      }
    }
  }
  // Without a minimum, a caption with no text at all would pass the loop above.
  EXPECT_GT(black, 40);
  ExpectPicture(*part, "palette-eraser", [&](int32_t, int32_t y) { return y < kCaption; });
  // Nothing outside the palette.
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) {
      if (x < 7 || x >= 7 + kW || y < 3 || y >= 3 + kH) {
        ASSERT_EQ(s.Pixel(x, y), 0x00FF00u) << x << "," << y;
      }
    }
  }
}

// Each channel has its own formula, so swapped channels or axes change the result. At (10, 5) red
// is 425 % 256 = 169, green 115 and blue 50.
ColorRef SourcePixel(int32_t x, int32_t y) {
  return static_cast<ColorRef>((x * 37 + y * 11) % 256) |
         static_cast<ColorRef>((x * x + y * 3) % 256) << 8 |
         static_cast<ColorRef>((x * y) % 256) << 16;
}

TEST(PadPictures, HalftoneMatchesTheReference) {
  gdi::Surface src = Blank(37, 23);
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) src.SetPixel(x, y, SourcePixel(x, y));
  struct Case {
    const char* name;
    int32_t w, h;
    gdi::Rect dst, srcRect;
  };
  // The mixed case widens 27 columns to 60 while it squeezes 20 rows to 9. The clipped one
  // overhangs the target on all four sides, and the part case halves 26 by 18 to 13 by 9, with
  // green left around it.
  const Case cases[] = {
      {"halftone-shrink", 12, 8, {0, 0, 12, 8}, {0, 0, 37, 23}},
      {"halftone-enlarge", 80, 50, {0, 0, 80, 50}, {0, 0, 37, 23}},
      {"halftone-mixed", 60, 9, {0, 0, 60, 9}, {3, 2, 30, 22}},
      {"halftone-clipped", 30, 20, {-7, -5, 33, 25}, {0, 0, 37, 23}},
      {"halftone-part", 30, 20, {4, 3, 17, 12}, {10, 5, 36, 23}},
  };
  for (const Case& c : cases) {
    gdi::Surface target = Blank(c.w, c.h, 0x00FF00);
    gdi::DeviceContext(target).StretchBltHalftone(c.dst, src.view(), c.srcRect);
    ExpectPicture(target, c.name);
  }
  // A source rectangle outside the source, or empty, draws nothing.
  gdi::Surface target = Blank(10, 10, 0x00FF00);
  gdi::DeviceContext dc(target);
  // The right edge, 38, is one past the source's 37 columns. The whole call is dropped and not cut
  // down to the part that fits.
  dc.StretchBltHalftone({0, 0, 10, 10}, src.view(), {30, 0, 38, 5});
  dc.StretchBltHalftone({0, 0, 10, 10}, src.view(), {5, 5, 5, 9});
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(target.Pixel(x, y), 0x00FF00u);
}

}  // namespace
}  // namespace velumar::handwriting
