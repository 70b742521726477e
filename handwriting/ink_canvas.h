// What both handwriting windows draw on: the pen settings copied from the
// module's handwriting settings, the eraser and zoom-preview flags, the ink
// (made by the first pen-down), the 24-bit pixel buffer the ink is drawn
// into, and the monitor and virtual screen the window lives on.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "handwriting/ink.h"
#include "platform/gdi/surface.h"
#include "sources/settings.h"

namespace velumar::handwriting {

class InkCanvas final : public InkOwner {
 public:
  explicit InkCanvas(const sources::HandwritingSettings& settings)
      : level(settings.penWriteSet),
        penWidth(settings.penWidth),
        colour(settings.userColor & 0xFFFFFF) {}
  InkCanvas(const InkCanvas&) = delete;
  InkCanvas& operator=(const InkCanvas&) = delete;

  // A white pixel buffer of that size; false when it cannot be made.
  bool CreateBuffer(int32_t width, int32_t height);

  gdi::Surface& InkSurface() override { return buffer; }
  int32_t Sensitivity() const override { return level; }
  int32_t PenWidth() const override { return penWidth; }
  gdi::ColorRef PenColour() const override { return colour; }
  void RefreshRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    if (onRefresh) onRefresh(gdi::Rect{left, top, right, bottom});
  }

  // The ink, made on first use.
  InkStore& Ink();
  InkStore* ink() { return ink_.get(); }
  void DeleteInk() { ink_.reset(); }
  // Hands the ink over (acceptance); none without one.
  std::unique_ptr<InkStore> TakeInk() {
    if (ink_) ink_->SetOwner(nullptr);
    return std::move(ink_);
  }
  // The visible ink's bounds (ComputeBounds); none without a visible point.
  std::optional<InkRect> VisibleBounds();

  int32_t width() const { return buffer.width(); }
  int32_t height() const { return buffer.height(); }

  int32_t level = 5;
  int32_t penWidth = 5;
  gdi::ColorRef colour = 0;
  bool eraser = false;
  bool preview = false;
  gdi::Surface buffer;
  gdi::Rect monitor;       // screen pixels
  gdi::Point virtualSize;  // the virtual screen's width and height
  // Called with the canvas rectangle the ink changed while the pen moves.
  std::function<void(const gdi::Rect&)> onRefresh;

 private:
  std::unique_ptr<InkStore> ink_;
};

}  // namespace velumar::handwriting
