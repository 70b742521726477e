// GIF encoding through giflib: the picture reduced to the 8-bit palette,
// written to memory.
#include <gif_lib.h>

#include <memory>

#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {

// giflib is C: nothing may be thrown through it. A buffer that cannot grow
// writes nothing, which giflib reports as a write error.
int WriteToBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  if (length <= 0) return 0;
  try {
    out->insert(out->end(), data, data + length);
  } catch (...) {
    return 0;
  }
  return length;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

std::optional<Bytes> EncodeGif(const DibView& dib) {
  if (!dib.valid() || dib.width > 65535 || dib.height > 65535) return std::nullopt;
  auto image = ReduceTo8Bits(dib);
  if (!image) return std::nullopt;
  Bytes out;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, WriteToBytes, &error));
  if (!gif) return std::nullopt;
  std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(256, nullptr));
  if (!map) return std::nullopt;
  for (int i = 0; i < 256; ++i) {
    map->Colors[i].Red = image->palette[static_cast<size_t>(i) * 3];
    map->Colors[i].Green = image->palette[static_cast<size_t>(i) * 3 + 1];
    map->Colors[i].Blue = image->palette[static_cast<size_t>(i) * 3 + 2];
  }
  EGifSetGifVersion(gif.get(), false);
  if (EGifPutScreenDesc(gif.get(), image->width, image->height, 8, 0, map.get()) != GIF_OK)
    return std::nullopt;
  if (EGifPutImageDesc(gif.get(), 0, 0, image->width, image->height, false, nullptr) != GIF_OK)
    return std::nullopt;
  for (int32_t y = 0; y < image->height; ++y) {
    GifPixelType* line =
        image->indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(image->width);
    if (EGifPutLine(gif.get(), line, image->width) != GIF_OK) return std::nullopt;
  }
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &error) != GIF_OK) return std::nullopt;
  return out;
}

}  // namespace velumar::gdi
