// PNG encoding and decoding through libpng, in memory. libpng reports its
// errors by longjmp to the setjmp of the function that drives it; those
// functions hold only trivially destructible locals, and the callbacks catch
// every exception before handing a failure back to libpng.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {

// Where the encoder writes; a buffer that cannot grow ends the encoding.
struct PngSink {
  Bytes* out = nullptr;
  bool outOfMemory = false;
};

void WriteToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    grown = false;
  }
  if (!grown) {
    sink->outOfMemory = true;
    png_error(png, "out of memory");  // longjmps to the encoder's setjmp
  }
}
void Flush(png_structp) {}
void QuietWarning(png_structp, png_const_charp) {}

// The library's error text is kept (without allocating) and the library
// returns to the caller's setjmp without printing anything.
struct PngError {
  char text[128] = {};
};
[[noreturn]] void StopOnError(png_structp png, png_const_charp message) {
  if (auto* error = static_cast<PngError*>(png_get_error_ptr(png)); error != nullptr)
    std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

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
bool Write(const PngRows& image, PngSink* out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, StopOnError, QuietWarning);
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
  PngSink sink{&out};
  if (!Write(PngRows{dib.width, dib.height, false, rows.data()}, &sink)) return std::nullopt;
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
  PngSink sink{&out};
  if (!Write(PngRows{dib.width, dib.height, true, rows.data()}, &sink)) return std::nullopt;
  return out;
}

namespace {

// The file being read: a cursor that never reads past its end.
struct PngSource {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

void ReadFromBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->pos) png_error(png, "the file ends early");
  std::memcpy(data, source->bytes.data() + source->pos, length);
  source->pos += length;
}

class PngReadOwner {
 public:
  PngReadOwner(PngError* error) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, StopOnError, QuietWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReadOwner() {
    if (png_ != nullptr)
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReadOwner(const PngReadOwner&) = delete;
  PngReadOwner& operator=(const PngReadOwner&) = delete;
  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct PngShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t rowBytes = 0;
};

// Reads the header and sets the transforms to 8-bit red, green, blue, alpha.
// False on any library error (the text is in the owner's PngError).
bool ReadHeader(const PngReadOwner& r, PngSource* source, const PictureLimits& limits,
                PngShape* shape) {
  png_structp png = r.png();
  png_infop info = r.info();
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, source, ReadFromBytes);
  // libpng refuses larger headers itself and caps what an ancillary chunk
  // may allocate.
  png_set_user_limits(png, limits.maxSide, limits.maxSide);
  png_set_chunk_cache_max(png, 128);
  png_set_chunk_malloc_max(png, 1u << 20);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  shape->width = png_get_image_width(png, info);
  shape->height = png_get_image_height(png, info);
  shape->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadRows(const PngReadOwner& r, png_bytepp rows) {
  png_structp png = r.png();
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

void SetError(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

}  // namespace

std::optional<RgbaImage> DecodePng(std::span<const uint8_t> file, const PictureLimits& limits,
                                   std::string* error) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
    SetError(error, "not a PNG file");
    return std::nullopt;
  }
  PngError failure;
  PngReadOwner reader(&failure);
  if (!reader.ok()) {
    SetError(error, "out of memory");
    return std::nullopt;
  }
  PngSource source{file, 0};
  PngShape shape;
  if (!ReadHeader(reader, &source, limits, &shape)) {
    SetError(error, failure.text);
    return std::nullopt;
  }
  if (shape.width == 0 || shape.height == 0 || shape.width > limits.maxSide ||
      shape.height > limits.maxSide || size_t{shape.width} * shape.height > limits.maxPixels ||
      shape.rowBytes != size_t{shape.width} * 4) {
    SetError(error, "the picture is larger than allowed");
    return std::nullopt;
  }
  RgbaImage image;
  std::vector<png_bytep> rows;
  try {
    image.rgba.resize(shape.rowBytes * shape.height);
    rows.resize(shape.height);
  } catch (const std::bad_alloc&) {
    SetError(error, "out of memory");
    return std::nullopt;
  }
  for (size_t y = 0; y < shape.height; ++y) rows[y] = image.rgba.data() + y * shape.rowBytes;
  if (!ReadRows(reader, rows.data())) {
    SetError(error, failure.text);
    return std::nullopt;
  }
  image.width = static_cast<int32_t>(shape.width);
  image.height = static_cast<int32_t>(shape.height);
  return image;
}

}  // namespace velumar::gdi
