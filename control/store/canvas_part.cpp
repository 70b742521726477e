/*
 * Converts between the canvas fields of a SealRecord and the bytes of its data part, keeping a
 * part too short for its size fields aside so that it can be written back unchanged.
 */
#include "control/store/canvas_part.h"

#include "platform/bytes.h"

namespace velumar::control::store {

std::vector<uint8_t> CanvasPart(const SealRecord& r) {
  if (r.shortCanvasPart) return *r.shortCanvasPart;
  std::vector<uint8_t> out;
  out.reserve(kCanvasSizeBytes + r.inkData.size());
  bytes::AppendLe16(out, r.canvasWidth);
  bytes::AppendLe16(out, r.canvasHeight);
  out.insert(out.end(), r.inkData.begin(), r.inkData.end());
  return out;
}

void TakeCanvasPart(std::span<const uint8_t> part, SealRecord& r) {
  r.canvasWidth = r.canvasHeight = 0;
  r.inkData.clear();
  r.shortCanvasPart.reset();
  bytes::Reader in(part);
  if (!in.U16(r.canvasWidth) || !in.U16(r.canvasHeight)) {
    // A two- or three-byte part fills the width before the height fails, so both are cleared
    // again.
    r.canvasWidth = r.canvasHeight = 0;
    r.shortCanvasPart.emplace(part.begin(), part.end());
    return;
  }
  r.inkData.assign(part.begin() + kCanvasSizeBytes, part.end());
}

}  // namespace velumar::control::store
