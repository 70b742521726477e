/*
 * Turns a holder's picture into the bytes of an image file or a metafile. Both exports take their
 * pixels from PictureOf, so a canvas seal exports its rendered ink. ExportPicture resamples to the
 * holder's image size before encoding, while ExportMetafile passes the picture on unscaled and
 * states the zoomed size beside it.
 */
#include "control/render/export.h"

#include <algorithm>

#include "control/render/draw.h"
#include "control/web_object_impl.h"
#include "platform/builtin_settings.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/image_codec.h"

namespace velumar::control::render {

// The match is exact and case-sensitive, so "JPG" or "jpeg" gives no type.
std::optional<PictureType> PictureTypeOf(std::string_view type) {
  if (type == "bmp") return PictureType::Bmp;
  if (type == "jpg") return PictureType::Jpeg;
  if (type == "gif") return PictureType::Gif;
  return std::nullopt;
}

std::optional<gdi::Surface> Resample(const gdi::DibView& picture, int32_t width, int32_t height) {
  if (!picture.valid() || width <= 0 || height <= 0) return std::nullopt;
  // The cap is checked in 64 bits before anything is allocated for the output.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      settings::Builtin().exportMaxPixels)
    return std::nullopt;
  auto out = gdi::Surface::Create(width, height);
  if (!out) return std::nullopt;
  std::vector<size_t> columns(static_cast<size_t>(width));
  // Nearest-pixel sampling: the byte offsets are the same for each row, so they are worked out
  // once. Going from 4 to 2 pixels takes source columns 0 and 2, offsets 0 and 6; x < width keeps
  // the column inside the picture.
  for (int32_t x = 0; x < width; ++x)
    columns[static_cast<size_t>(x)] = static_cast<size_t>(int64_t{x} * picture.width / width) * 3;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src =
        picture.RowFromTop(static_cast<int32_t>(int64_t{y} * picture.height / height));
    uint8_t* dst = out->RowFromTop(y);
    for (size_t offset : columns) {
      dst[0] = src[offset];
      dst[1] = src[offset + 1];
      dst[2] = src[offset + 2];
      dst += 3;
    }
  }
  return out;
}

int32_t ExportDpi(int32_t sourceSize, int32_t targetSize) {
  if (targetSize <= 0) return 0;
  // Rounded to nearest: 300 source pixels exported as 100 give (28800 + 50) / 100 = 288, and an
  // unchanged size gives 96.
  int64_t v = (int64_t{sourceSize} * 96 + targetSize / 2) / targetSize;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

std::optional<std::vector<uint8_t>> ExportPicture(const WebObjectImpl& holder, PictureType type) {
  auto picture = PictureOf(holder);
  if (!picture) return std::nullopt;
  const int32_t w = holder.imageWidth, h = holder.imageHeight;
  if (w <= 0 || h <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > settings::Builtin().exportMaxPixels)
    return std::nullopt;
  // At its own size the picture is its own resampled image.
  std::optional<gdi::Surface> resampled;
  gdi::DibView image = *picture;
  if (w != picture->width || h != picture->height) {
    resampled = Resample(*picture, w, h);
    if (!resampled) return std::nullopt;
    image = resampled->view();
  }
  const int32_t xDpi = ExportDpi(picture->width, w);
  const int32_t yDpi = ExportDpi(picture->height, h);
  switch (type) {
    case PictureType::Bmp:
      return gdi::EncodeBmp(image, xDpi, yDpi);
    case PictureType::Jpeg:
      return gdi::EncodeJpeg(image, xDpi, yDpi);
    case PictureType::Gif:
      return gdi::EncodeGif(image);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ExportMetafile(const WebObjectImpl& holder) {
  gdi::EmfPicture emf;
  auto size = [&](int32_t side) {
    // Zoom is a percentage and fractions are cut off: 33 percent of 50 gives 16.
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{holder.zoom} * side / 100, INT32_MIN, INT32_MAX));
  };
  emf.width = size(holder.imageWidth);
  emf.height = size(holder.imageHeight);
  // Without a picture the dib stays empty, and BuildEmf is still called.
  emf.dib = PictureOf(holder);
  emf.rop = gdi::Rop::SrcAnd;
  return gdi::BuildEmf(emf);
}

}  // namespace velumar::control::render
