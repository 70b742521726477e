// Handwriting ink (InkData) from hostile bytes: parsed, rendered into a small
// buffer under the work budget, and, when its header gives a target
// rectangle, written again: the written ink must parse back to the strokes
// that have points, in order.
#include <cstdlib>
#include <span>

#include "handwriting/ink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar;
  if (size > (size_t{64} << 10)) return 0;
  std::span<const uint8_t> bytes(data, size);
  handwriting::InkStore ink;
  if (!ink.Parse(bytes)) return 0;

  std::optional<gdi::Surface> surface = gdi::Surface::Create(64, 64, gdi::kWhite);
  if (!surface) std::abort();
  handwriting::PixelBuffer buffer = handwriting::PixelBuffer::Of(*surface);
  ink.RenderInk(buffer, 0, 0, 100);

  if (ink.targetRect().empty()) return 0;
  std::vector<uint8_t> again = ink.Serialize(false);
  std::vector<const handwriting::InkStroke*> drawn;
  for (const auto& s : ink.strokes()) {
    if (!s.points.empty()) drawn.push_back(&s);
  }
  if (drawn.empty()) {
    if (!again.empty()) std::abort();
    return 0;
  }
  handwriting::InkStore back;
  if (!back.Parse(again) || back.strokes().size() != drawn.size()) std::abort();
  if (!(back.targetRect() == ink.targetRect())) std::abort();
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (back.strokes()[i].points != drawn[i]->points ||
        back.strokes()[i].colour != drawn[i]->colour)
      std::abort();
  }
  return 0;
}
