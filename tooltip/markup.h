// The tooltip's markup: plain GBK text with tags for bold, italic,
// underline, strike-out, colours, alignment, tabs, line breaks and
// horizontal rules, laid out in two passes by one routine. The measure pass
// records each line's width and height; the draw pass uses them to align
// the lines and place each run on its line's baseline.
//
// Tags: "<b>", "<i>", "<u>", "<s>" switch a style on and their closing forms
// ("</b>") off; "<br=N>" breaks N lines (N x the line's height), "<t=N>"
// moves to the N-th next tab stop (4 x the average character width);
// "<ct=C>"/"<cb=C>" set the text and background colour (COLORREF, low 24
// bits), "</ct>"/"</cb>" restore the system ones; "<al>", "<al_l>",
// "<al_c>", "<al_r>" align the following lines; "<hr=N>" draws a rule of N
// pixels, "<hr=N%>" of N percent of the block width, "<hr>" 100 percent;
// "<img=...>" and "<ilst=N>" draw nothing. "<<" writes "<". "\n" is a line
// break, "\t" a tab, "\r" is ignored. Names compare case-insensitively; a
// value is read only when "=" directly follows the name and is converted as
// strtol base 0 does for a 32-bit long (saturating); an empty value keeps
// the default.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/text.h"

namespace velumar::tooltip {

// What the measure pass leaves for the draw pass, one entry per line.
struct MarkupLines {
  std::vector<int64_t> widths;
  std::vector<int64_t> heights;
};

struct BlockSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const BlockSize&) const = default;
};

enum class MarkupPass { Measure, Draw };

// The base font: "宋体" at -MulDiv(9, dpi, 72), weight 400.
gdi::Font BaseFont(int32_t dpi);

// round(a x b / c), halves away from zero, in 64 bits (0 when c is 0).
int64_t MulDiv(int64_t a, int64_t b, int64_t c);

// Lays out `gbk` in `rect` of `dc`: the measure pass fills `lines` and
// returns the text block's size; the draw pass draws with the lines the
// measure pass left (the block's size again). Markup longer than the
// settings' limit is cut at a whole character first.
BlockSize RenderMarkup(gdi::DeviceContext& dc, const gdi::Rect& rect, std::string_view gbk,
                       MarkupPass pass, MarkupLines& lines);

}  // namespace velumar::tooltip
