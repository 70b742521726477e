/*
 * Makes the canvas's pixel buffer and its ink on demand; a failed creation leaves the previous
 * buffer in place, and asking for bounds never creates the ink.
 */
#include "handwriting/ink_canvas.h"

namespace velumar::handwriting {

bool InkCanvas::CreateBuffer(int32_t width, int32_t height) {
  std::optional<gdi::Surface> made = gdi::Surface::Create(width, height, gdi::kWhite);
  if (!made) return false;
  buffer = std::move(*made);
  return true;
}

InkStore& InkCanvas::Ink() {
  if (!ink_) ink_ = std::make_unique<InkStore>(this);
  return *ink_;
}

std::optional<InkRect> InkCanvas::VisibleBounds() {
  if (!ink_ || !ink_->ComputeBounds()) return std::nullopt;
  return ink_->bounds();
}

}  // namespace velumar::handwriting
