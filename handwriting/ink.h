// Handwritten ink: strokes of sampled points with widths, drawn live while
// the pen moves, erased and restored by undo and redo, rendered whole at any
// scale, and kept in its binary form (InkData):
//
//   header  int16 left, top, right, bottom (the target rectangle),
//           int16 stroke count, int16 reserved (0)
//   stroke  uint32 colour (COLORREF), int16 point count n,
//           int16 record length 8 + 6n, then n points of int16 width, x, y
//
// all little-endian. Points are 16-bit canvas pixels; positions inside the
// rasteriser are 1/16 pixel.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "handwriting/raster.h"
#include "platform/gdi/surface.h"

namespace velumar::handwriting {

struct InkPoint {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 1;
  bool operator==(const InkPoint&) const = default;
};

struct InkStroke {
  std::vector<InkPoint> points;
  gdi::ColorRef colour = 0;
  uint32_t hidden = 0;  // 1: removed by the eraser or by undo
};

// Left, top, right, bottom; right and bottom exclusive.
struct InkRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{bottom} - top; }
  bool operator==(const InkRect&) const = default;
};

// The canvas a store draws on while the pen moves: its pixel buffer, the pen
// settings read at every pen event, and the refresh of a changed rectangle.
class InkOwner {
 public:
  virtual ~InkOwner() = default;
  virtual gdi::Surface& InkSurface() = 0;
  virtual int32_t Sensitivity() const = 0;  // 0..11
  virtual int32_t PenWidth() const = 0;
  virtual gdi::ColorRef PenColour() const = 0;
  // Shows that rectangle of the pixel buffer (canvas pixels, right and
  // bottom exclusive).
  virtual void RefreshRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
};

// InkData limits: a record's length is an int16, so a stroke holds at most
// this many points, and the stroke count is an int16 too.
inline constexpr size_t kMaxStrokePoints = (INT16_MAX - 8) / 6;  // 5459
inline constexpr size_t kMaxStrokes = INT16_MAX;
inline constexpr size_t kInkHeaderBytes = 12;
inline constexpr size_t kStrokeHeaderBytes = 8;

class InkStore {
 public:
  explicit InkStore(InkOwner* owner = nullptr) : owner_(owner) {}
  void SetOwner(InkOwner* owner) { owner_ = owner; }

  // Pen events at canvas points with a pressure 0..1024 (0: none).
  void PenDown(int32_t x, int32_t y, int32_t pressure);
  void PenMove(int32_t x, int32_t y, int32_t pressure);
  void PenUp();
  bool penDown() const { return current_.has_value(); }

  bool Undo();
  bool Redo();
  bool CanRedo() const { return !redo_.empty(); }
  // Hides every visible stroke the segment a-b touches; true if any.
  bool EraseAlong(gdi::Point a, gdi::Point b);

  // Fills bounds(); false when no visible point exists.
  bool ComputeBounds();
  // Moves the visible strokes by minus the target rectangle's left/top and
  // makes it (0, 0, width, height); false for an empty rectangle or no strokes.
  bool Normalize();

  // Draws every visible stroke into `buffer`, fitted to the target rectangle
  // when there is one, else at `zoom` percent from the offset.
  void RenderInk(PixelBuffer& buffer, int32_t offsetX, int32_t offsetY, int32_t zoom);

  // The InkData form; empty when there is nothing to write.
  std::vector<uint8_t> Serialize(bool normalised) const;
  // Adds the strokes of an InkData buffer; false (target rectangle unchanged)
  // when it holds none.
  bool Parse(std::span<const uint8_t> data);

  const std::vector<InkStroke>& strokes() const { return strokes_; }
  const InkRect& bounds() const { return bounds_; }
  const InkRect& targetRect() const { return target_; }
  void SetTargetRect(const InkRect& r) { target_ = r; }
  size_t VisibleStrokes() const;
  // The colour of the last visible stroke that has points.
  std::optional<gdi::ColorRef> LastVisibleColour() const;

 private:
  struct Head {
    int64_t x = 0, y = 0, r = 0;  // 1/16 pixel
  };
  void StartStroke(gdi::ColorRef colour, const InkPoint& first);
  void DrawLive(const Head& from, const Head& to);
  void CloseFullStroke(const InkPoint& last);

  InkOwner* owner_ = nullptr;
  std::vector<InkStroke> strokes_;
  std::vector<size_t> history_;
  std::vector<size_t> redo_;
  InkRect bounds_;
  InkRect target_;
  std::optional<size_t> current_;
  std::array<InkPoint, 5> window_{};
  size_t windowCount_ = 0;
  bool currentPushed_ = false;  // the current stroke is full and already on the history
  Head head_;
};

}  // namespace velumar::handwriting
