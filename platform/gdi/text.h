// Text on a device context through an outline font. Text is bytes in GBK.
// The face "宋体" (GBK) and "SimSun" stand for the Song-style face "AR PL
// UMing CN"; a face that is not installed under exactly its family name
// draws nothing rather than a substitute with other metrics.
//
// Layout: the pixel size is the character height; with top alignment the
// baseline lies at y + round(ascent x height / units per em), ascent being
// the face's Windows ascent; centred text is centred on its advance. Glyphs
// are rendered from outlines in monochrome, so every ink pixel is exactly
// the text colour; bold is a one-pixel overstrike that keeps the advances,
// italic an oblique slant. Underline and strike-out are rows across the
// text's advance in the text colour: underline max(1, round(post
// underlineThickness x size / em)) rows from baseline + round(-underlinePosition
// x size / em), strike-out max(1, round(OS/2 yStrikeoutSize x size / em)) rows
// from baseline - round(yStrikeoutPosition x size / em). Rendered glyphs are
// cached per face, size, slant and character. Drawing honours the context's
// clip region.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gdi/device_context.h"

namespace velumar::gdi {

struct Font {
  int32_t height = 0;  // negative: character height in pixels (as a LOGFONT's lfHeight)
  int32_t weight = 400;
  bool italic = false;
  std::string face;  // GBK
  bool underline = false;
  bool strikeOut = false;
};

enum class TextAlign { LeftTop, CenterTop };

struct TextStyle {
  ColorRef colour = kBlack;
  TextAlign align = TextAlign::LeftTop;
  // Opaque text fills its cell (advance x line height) with `background` first.
  bool opaque = false;
  ColorRef background = kWhite;
};

// The face file a family resolves to, for tests; empty when not installed.
std::string FontFileOf(std::string_view gbkFace);

// Draws `gbk` at (x, y). False when nothing was drawn: no such face, a
// character height below 1 pixel, or empty text.
bool DrawText(DeviceContext& dc, int32_t x, int32_t y, std::string_view gbk, const Font& font,
              const TextStyle& style);

// Vertical metrics at the font's size, in pixels: the baseline's distance
// from the top of the text, the cell height (Windows ascent + descent) and
// the average character width (OS/2 xAvgCharWidth, rounded).
struct TextMetrics {
  int32_t ascent = 0;
  int32_t cellHeight = 0;
  int32_t averageWidth = 0;
};
// Nothing when the face is not installed or the height is below one pixel.
std::optional<TextMetrics> MetricsOf(const Font& font);

// The advance of `gbk` in pixels at the font's size (0 when it cannot be measured).
int32_t TextAdvance(std::string_view gbk, const Font& font);

}  // namespace velumar::gdi
