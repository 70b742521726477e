// Tooltip markup from hostile bytes: measured, then drawn into a 256 x 256
// surface with the real font, both through the balloon's clip. The block is
// never larger than the renderer's limits, and drawing twice gives the same
// pixels.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/builtin_settings.h"
#include "tooltip/balloon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar;
  if (size > (size_t{16} << 10)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<gdi::Surface> surface = gdi::Surface::Create(256, 256, gdi::kWhite);
  if (!surface) std::abort();
  gdi::DeviceContext dc(*surface);
  tooltip::MarkupLines lines;
  const gdi::Rect rect{12, 12, 240, 240};
  const tooltip::BlockSize measured =
      tooltip::RenderMarkup(dc, rect, text, tooltip::MarkupPass::Measure, lines);
  const int32_t limit = settings::Builtin().tipMaxPixels;
  if (measured.width < 0 || measured.height < 0 || measured.width > limit ||
      measured.height > limit)
    std::abort();
  if (lines.widths.size() != lines.heights.size()) std::abort();
  dc.SetClip(tooltip::BalloonRegion(250, 250, gdi::Point{200, 255}, 0));
  tooltip::RenderMarkup(dc, rect, text, tooltip::MarkupPass::Draw, lines);
  std::optional<gdi::Surface> first = gdi::Surface::CopyOf(surface->view());
  surface->Fill(gdi::kWhite);
  tooltip::RenderMarkup(dc, rect, text, tooltip::MarkupPass::Draw, lines);
  if (!first || !std::equal(first->bits().begin(), first->bits().end(), surface->bits().begin()))
    std::abort();
  return 0;
}
