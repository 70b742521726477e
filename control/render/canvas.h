// The handwriting surface of an instance: a canvas seal's ink rendered into a
// white 24-bit surface of the canvas size, or the surface an instance without
// page document writes on with the mouse. The canvas is the owner its ink
// draws on while the pen moves.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "handwriting/ink.h"
#include "platform/gdi/surface.h"
#include "platform/memory_budget.h"

namespace velumar::control {

class Process;
struct SealRecord;

namespace render {

// A canvas seal's caption takes the colour of its last visible stroke, this
// without one.
inline constexpr gdi::ColorRef kCanvasCaptionWithoutInk = 0xC0C0C0;

class Canvas final : public handwriting::InkOwner {
 public:
  // A white canvas of width x height; nothing when a side is not positive,
  // the surface would pass the drawing-surface cap or the picture budget has
  // no room for it.
  static std::unique_ptr<Canvas> Create(Process& process, int32_t width, int32_t height);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  gdi::Surface& InkSurface() override { return surface_; }
  int32_t Sensitivity() const override { return level; }
  int32_t PenWidth() const override { return penWidth; }
  gdi::ColorRef PenColour() const override { return colour; }
  void RefreshRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    if (refresh) refresh(gdi::Rect{left, top, right, bottom});
  }

  const gdi::Surface& surface() const { return surface_; }
  // Fills the surface white and renders the ink into it (offset 0, zoom 100).
  void Redraw();
  // Takes over another canvas's ink (a resize keeps what was written).
  void TakeInk(handwriting::InkStore&& other) {
    ink = std::move(other);
    ink.SetOwner(this);
  }
  // The caption colour: the last visible stroke's, 0xC0C0C0 without one or
  // for pure white.
  gdi::ColorRef CaptionColour() const;

  handwriting::InkStore ink{this};
  int32_t level = 0;
  int32_t penWidth = 1;
  gdi::ColorRef colour = 0;
  std::function<void(const gdi::Rect&)> refresh;

 private:
  Canvas(gdi::Surface surface, memory::Reservation held)
      : surface_(std::move(surface)), held_(std::move(held)) {}
  gdi::Surface surface_;
  memory::Reservation held_;
};

// The canvas of a canvas record: its ink (the data part after width and
// height) parsed and rendered into a white surface of the record's canvas
// size. Nothing when a side is 0 or the surface cannot be made; the record's
// ink bytes are kept as they are either way.
std::unique_ptr<Canvas> CanvasOfRecord(Process& process, const SealRecord& record);

}  // namespace render
}  // namespace velumar::control
