// The tooltip: RenderMarkup (measure and draw) of a seal's information text
// with a footer, and the whole balloon picture (measure, regions, shadow,
// gradient, frame, text), each against FreeType rendering the same
// characters directly: FT_Load_Char with the text layer's load flags and
// size, the monochrome bitmaps blitted into a 24-bit buffer of the same size.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/gdi/text.h"
#include "platform/text/ansi.h"
#include "tooltip/balloon.h"

namespace {

using namespace velumar;

// Holds the same text twice, as markup for the tooltip code and as plain lines for FreeType, along
// with the face, block size and ascent that let both draw at the same scale.
struct Fixture {
  std::string markup;                 // GBK
  std::vector<std::u32string> lines;  // the characters each line shows
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  tooltip::BlockSize block;
  int32_t ascent = 0;

  Fixture() {
    const text::AnsiCodec gbk(936);
    markup = gbk.FromUtf8(
        "<b><ct=0xff><al_c>印章信息</b><br><ct=0xaa00><hr=100%></ct><br><ct=0x0><al>"
        "签章用户:张三<<测试>\r\n签章时间:2026-12-25 08:15:42\r\n文档验证:通过"
        "\r\n<hr=100%>\r\n<b><al_r>北京市某某电子印章管理中心</b>");
    // Keep in step with `markup` by hand. The doubled `<<` shows as one character, and each rule
    // takes an empty line so that the text below it keeps its height.
    lines = {U"印章信息",      U"", U"签章用户:张三<测试>",       U"签章时间:2026-12-25 08:15:42",
             U"文档验证:通过", U"", U"北京市某某电子印章管理中心"};
    // One pixel is enough, since this pass only measures.
    auto scratch = gdi::Surface::Create(1, 1);
    gdi::DeviceContext dc(*scratch);
    tooltip::MarkupLines l;
    block = tooltip::RenderMarkup(dc, gdi::Rect{}, markup, tooltip::MarkupPass::Measure, l);
    // The same face file and face the text layer uses.
    const std::string file = gdi::FontFileOf(tooltip::BaseFont(96).face);
    // Returning here leaves `face` null, which makes the benchmarks skip.
    if (file.empty() || FT_Init_FreeType(&library) != 0) return;
    // A font collection holds several faces in one file, so they are opened in turn until the
    // family name matches.
    for (FT_Long i = 0;; ++i) {
      FT_Face f = nullptr;
      if (FT_New_Face(library, file.c_str(), i, &f) != 0) break;
      if (f->family_name != nullptr && std::string(f->family_name) == "AR PL UMing CN") {
        // The matching face stays open for the whole run; the others are closed as the loop goes
        // on.
        face = f;
        break;
      }
      // Read before FT_Done_Face, which frees `f`.
      const FT_Long count = f->num_faces;
      FT_Done_Face(f);
      if (i + 1 >= count) break;
    }
    // A width of 0 means the same as the height, so the em is 12 pixels both ways.
    if (face != nullptr) FT_Set_Pixel_Sizes(face, 0, 12);
    // The ascent comes from the text layer, not from FreeType, so both renderers use the same
    // baseline.
    if (auto m = gdi::MetricsOf(tooltip::BaseFont(96))) ascent = m->ascent;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Draws every line's characters at their pen positions, 13 pixels apart.
void DirectFreeType(gdi::Surface& target) {
  Fixture& f = F();
  const int32_t ascent = f.ascent;
  int32_t y = 0;
  for (const std::u32string& line : f.lines) {
    int64_t penX = 0;
    for (char32_t c : line) {
      // A character that fails to load is skipped and doesn't move the pen.
      if (FT_Load_Char(f.face, c, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) != 0)
        continue;
      const FT_GlyphSlot slot = f.face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      // `bitmap_top` counts upwards from the baseline while rows count downwards, hence the
      // subtraction: y = 13, ascent 10 and bitmap_top 9 start at row 14.
      const int64_t left = penX + slot->bitmap_left, top = int64_t{y} + ascent - slot->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        const int64_t py = top + row;
        if (py < 0 || py >= target.height()) continue;
        // `pitch` is the distance in bytes between rows, which can be more than the glyph's width
        // needs. The signed cast keeps the product right for a negative pitch too.
        const unsigned char* bits = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        uint8_t* out = target.RowFromTop(static_cast<int32_t>(py));
        for (unsigned col = 0; col < bm.width; ++col) {
          const int64_t px = left + col;
          // Monochrome bitmaps pack eight pixels to a byte, leftmost in the highest bit: column 10
          // is byte 1, mask 0x20.
          if ((bits[col >> 3] & (0x80 >> (col & 7))) == 0 || px < 0 || px >= target.width())
            continue;
          out[px * 3] = out[px * 3 + 1] = out[px * 3 + 2] = 0;
        }
      }
      // Advances are in 1/64 pixel, and adding 32 rounds to the nearest: 416, or 6.5 pixels, moves
      // the pen by 7.
      penX += (slot->advance.x + 32) >> 6;
    }
    y += 13;
  }
}

void RenderMarkupBoth(benchmark::State& state) {
  Fixture& f = F();
  auto s = gdi::Surface::Create(f.block.width + 1, f.block.height + 1);
  if (!s || f.face == nullptr) {
    state.SkipWithError("the Song face is not installed");
    return;
  }
  gdi::DeviceContext dc(*s);
  const gdi::Rect rect{0, 0, f.block.width + 1, f.block.height + 1};
  tooltip::MarkupLines lines;
  for (auto _ : state) {
    // FreeTypeBlock clears its surface the same way, so the fill weighs on both sides of the
    // ratio.
    s->Fill(gdi::kWhite);
    // Both passes share `lines`, and measuring comes before drawing.
    tooltip::RenderMarkup(dc, rect, f.markup, tooltip::MarkupPass::Measure, lines);
    tooltip::RenderMarkup(dc, rect, f.markup, tooltip::MarkupPass::Draw, lines);
    benchmark::DoNotOptimize(s->bits().data());
  }
}
BENCHMARK(RenderMarkupBoth);

void BalloonPicture(benchmark::State& state) {
  Fixture& f = F();
  // The balloon doesn't use this face itself, but without it the floor cannot run and there would
  // be no ratio.
  if (f.face == nullptr) {
    state.SkipWithError("the Song face is not installed");
    return;
  }
  for (auto _ : state) {
    // The point is the centre of the 1280 by 1024 area, and each iteration builds the whole
    // picture anew.
    auto b = tooltip::MakeBalloon(f.markup, gdi::Point{640, 512}, gdi::Rect{0, 0, 1280, 1024},
                                  tooltip::BalloonColours{});
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BalloonPicture);

void FreeTypeBlock(benchmark::State& state) {
  Fixture& f = F();
  // The same size as in RenderMarkupBoth, so both fill and clip against equal areas.
  auto s = gdi::Surface::Create(f.block.width + 1, f.block.height + 1);
  if (!s || f.face == nullptr) {
    state.SkipWithError("the Song face is not installed");
    return;
  }
  for (auto _ : state) {
    s->Fill(gdi::kWhite);
    DirectFreeType(*s);
    benchmark::DoNotOptimize(s->bits().data());
  }
}
BENCHMARK(FreeTypeBlock);

}  // namespace

int main(int argc, char** argv) {
  // Both pairs share one floor. For the balloon, the ratio therefore also includes its regions,
  // shadow, gradient and frame, which FreeTypeBlock doesn't draw.
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"RenderMarkupBoth", "FreeTypeBlock", /*overhead=*/true},
                                        {"BalloonPicture", "FreeTypeBlock", /*overhead=*/true}});
}
