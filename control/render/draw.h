// What a control instance draws: the draw handler the container calls with
// its device context and the holder's bounds, the seal drawn into a caller's
// device context (DrawHDC), and the pieces they share.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "platform/gdi/device_context.h"
#include "platform/gdi/surface.h"

namespace velumar::control {

class WebObject;
class WebObjectImpl;

namespace render {

inline constexpr gdi::ColorRef kWatermarkColour = 0xC0C0C0;
inline constexpr gdi::ColorRef kDefaultCaptionColour = 0xC0C0C0;
inline constexpr gdi::ColorRef kFailedCheckColour = 0x804000;
inline constexpr int32_t kFailedCheckPen = 6;
inline constexpr int32_t kBlurRadius = 3;

// Where a text goes: its left (or centre) and top, and its character height.
struct TextPlacement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t height = 0;
  bool operator==(const TextPlacement&) const = default;
};
// The watermark of `bytes` bytes in q: height min(width / n, height of q),
// centred; nothing when below one pixel.
std::optional<TextPlacement> WatermarkPlacement(const gdi::Rect& q, size_t bytes);
// The picture rectangle of bounds r: less the right room or the bottom strip.
gdi::Rect PictureRect(const gdi::Rect& r, uint32_t options);
// The date caption for picture rectangle p; nothing when below one pixel.
std::optional<TextPlacement> CaptionPlacement(const gdi::Rect& p, uint32_t options);

// The draw handler: draws `instance` into `dc` within `bounds`.
void DrawInstance(WebObjectImpl& instance, gdi::DeviceContext& dc, const gdi::Rect& bounds);

// The instance drawn by the draw handler on a white surface of its size.
std::optional<gdi::Surface> RenderInstance(WebObject& instance, int32_t width, int32_t height);

// A holder's seal drawn into a caller's device context at a rectangle in
// 96-dpi units, scaled to the context's dpi (DrawHDC).
void DrawSealAt(WebObjectImpl& holder, gdi::DeviceContext& dc, int32_t left, int32_t top,
                int32_t width, int32_t height);

// v at 96 dpi scaled to `dpi`: floor((dpi x v + 48) / 96).
int32_t ScaleFrom96(int64_t v, int32_t dpi);

// The picture of a holder as a DIB view (a canvas seal's surface, else the
// decoded seal picture); nothing when it has none or its bytes do not hold
// its rows.
std::optional<gdi::DibView> PictureOf(const WebObjectImpl& holder);

// Blurs a valid DIB's rows in place (radius `a`): every pixel at least `a`
// pixels from each edge becomes the rounded mean of the (2a + 1)^2 block
// around it, processed from stored row hgt - a - 1 down to row a and left
// to right, so that blurred pixels feed later means.
void Blur(std::span<uint8_t> bits, int32_t width, int32_t height, size_t stride, int32_t a);

// The rounded per-channel mean of the pixels that are not pure white;
// 0xC0C0C0 when there are none or the mean is white.
gdi::ColorRef CaptionColourOf(const gdi::DibView& picture);

// The date caption of a time, "%04d-%02d-%02d" in local time.
std::string CaptionText(time_t t);

}  // namespace render
}  // namespace velumar::control
