// Picture files in memory from 24-bit DIBs: BMP (written here), JPEG at the
// encoder's default quality with a JFIF density in dots per inch, GIF after a
// reduction to a fixed 256-colour palette with error diffusion, and PNG.
// PNG files are also read.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"

namespace velumar::gdi {

using Bytes = std::vector<uint8_t>;

// Pixels per metre for a resolution in dots per inch: round(dpi x 10000 / 254).
int32_t PixelsPerMetre(int32_t dpi);

// A BMP file: file header, 40-byte information header with the resolution
// in pixels per metre, bottom-up 24-bit rows.
std::optional<Bytes> EncodeBmp(const DibView& dib, int32_t xDpi, int32_t yDpi);
// A JFIF JPEG at the encoder's default quality; densities clamped to 1..65535.
std::optional<Bytes> EncodeJpeg(const DibView& dib, int32_t xDpi, int32_t yDpi);
// A GIF of the picture reduced to 8 bits (ReduceTo8Bits).
std::optional<Bytes> EncodeGif(const DibView& dib);
// A PNG (RGB, 8 bits per channel).
std::optional<Bytes> EncodePng(const DibView& dib);
// A PNG with an alpha channel (RGBA, 8 bits per channel): `alpha` holds one
// byte per pixel, rows from the top; nothing when it does not hold them.
std::optional<Bytes> EncodePngWithAlpha(const DibView& dib, std::span<const uint8_t> alpha);

// A picture read from a file: rows from the top, 4 bytes a pixel in the order
// red, green, blue, alpha (255: opaque).
struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};
// What a reader accepts before it allocates anything for the pixels.
struct PictureLimits {
  uint32_t maxSide = 65535;
  size_t maxPixels = size_t{64} << 20;
};
// Reads a PNG of any colour type and depth (palette and tRNS transparency,
// 16-bit channels cut to 8, interlaced or not). Nothing, with a reason in
// `error`, for a file that is damaged, cut short or beyond `limits`.
std::optional<RgbaImage> DecodePng(std::span<const uint8_t> file, const PictureLimits& limits,
                                   std::string* error = nullptr);

// The 8-bit form of a picture: palette indexes, rows from the top, and the
// palette in red, green, blue. The palette is the 6 x 6 x 6 colour cube
// (channel levels 0, 51, ..., 255; index = 36 r + 6 g + b) padded with black;
// Floyd-Steinberg error diffusion left to right on every row. Colours of the
// cube (pure red, white) come through unchanged.
struct IndexedImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> indexes;  // width x height
  std::vector<uint8_t> palette;  // 256 x 3
};
std::optional<IndexedImage> ReduceTo8Bits(const DibView& dib);

}  // namespace velumar::gdi
