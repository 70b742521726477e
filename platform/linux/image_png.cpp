// PNG encoding through libpng, to memory.
#include <png.h>

#include <csetjmp>
#include <vector>

#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {

void WriteToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}
void Quiet(png_structp, png_const_charp) {}

// Rows from the top: blue, green, red bytes (RGB), or red, green, blue,
// alpha bytes (RGBA).
struct PngRows {
  int32_t width = 0;
  int32_t height = 0;
  bool withAlpha = false;
  const uint8_t** rows = nullptr;
};

// False on any library error; only trivially destructible locals live
// between setjmp and a possible longjmp.
bool Write(const PngRows& image, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, Quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteToBytes, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               image.withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (!image.withAlpha) png_set_bgr(png);
  for (int32_t y = 0; y < image.height; ++y) png_write_row(png, image.rows[y]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<Bytes> EncodePng(const DibView& dib) {
  if (!dib.valid()) return std::nullopt;
  std::vector<const uint8_t*> rows(static_cast<size_t>(dib.height));
  for (int32_t y = 0; y < dib.height; ++y) rows[static_cast<size_t>(y)] = dib.RowFromTop(y);
  Bytes out;
  if (!Write(PngRows{dib.width, dib.height, false, rows.data()}, &out)) return std::nullopt;
  return out;
}

std::optional<Bytes> EncodePngWithAlpha(const DibView& dib, std::span<const uint8_t> alpha) {
  if (!dib.valid()) return std::nullopt;
  const size_t width = static_cast<size_t>(dib.width);
  const size_t height = static_cast<size_t>(dib.height);
  if (alpha.size() / width < height) return std::nullopt;
  std::vector<uint8_t> rgba(width * height * 4);
  std::vector<const uint8_t*> rows(height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = dib.RowFromTop(static_cast<int32_t>(y));
    uint8_t* d = rgba.data() + y * width * 4;
    rows[y] = d;
    for (size_t x = 0; x < width; ++x, s += 3, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = alpha[y * width + x];
    }
  }
  Bytes out;
  if (!Write(PngRows{dib.width, dib.height, true, rows.data()}, &out)) return std::nullopt;
  return out;
}

}  // namespace velumar::gdi
