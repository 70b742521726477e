// The toolbar's button images (bitmap resource 128): nine 32 x 28 images side
// by side, 288 x 28 in 16 colours, in the order undo, redo, colour, pen width,
// pressure, zoom, eraser, save, exit. Pixels of the mask colour are
// transparent when the images are put on a button. The bitmap is
// resources/handwriting/buttons.bmp, drawn by velumar_button_images.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/gdi/surface.h"

namespace velumar::handwriting {

namespace button_format {
inline constexpr int32_t kImages = 9;
inline constexpr int32_t kImageWidth = 32;
inline constexpr int32_t kImageHeight = 28;
inline constexpr int32_t kWidth = kImages * kImageWidth;
inline constexpr int32_t kHeight = kImageHeight;
inline constexpr int32_t kColours = 16;
inline constexpr gdi::ColorRef kMask = 0xC0C0C0;
// The BMP file: 14-byte file header, 40-byte information header, the
// palette (4 bytes a colour), rows of 4 bits a pixel padded to 4 bytes.
inline constexpr size_t kStride = ((kWidth * 4 + 31) / 32) * 4;
inline constexpr size_t kPixelOffset = 14 + 40 + 4 * kColours;
inline constexpr size_t kFileSize = kPixelOffset + kStride * kHeight;

// The committed bitmap's palette and its pixels as palette indexes, rows
// from the top (compiled from the bitmap at build time).
extern const std::array<gdi::ColorRef, kColours> kPaletteColours;
extern const std::array<uint8_t, kWidth * kHeight> kPixelIndexes;
}  // namespace button_format

inline constexpr gdi::ColorRef kButtonMask = button_format::kMask;

// The whole strip of images as a 24-bit surface (288 x 28).
gdi::Surface ButtonImages();

// Image `index` (0..8) drawn into `target` with its top-left at
// (x, y), the mask colour left out and clipped to the surface; an index
// out of range draws nothing.
void DrawButtonImage(gdi::Surface& target, int32_t index, int32_t x, int32_t y);

}  // namespace velumar::handwriting
