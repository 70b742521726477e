// The parts of the picture codecs that need no library: BMP files and the
// reduction to 8 bits.
#include <algorithm>
#include <array>

#include "platform/bytes.h"
#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {

using bytes::AppendLe16;
using bytes::AppendLe32;

// Six levels per channel give 6 x 6 x 6 = 216 colours, which fit in a one-byte index.
constexpr int kLevels = 6;
constexpr int kStep = 51;  // 255 / (kLevels - 1)

}  // namespace

int32_t PixelsPerMetre(int32_t dpi) {
  // A metre is 10000 tenths of a millimetre and an inch 254, and adding 127 rounds to nearest: 96
  // dpi gives (960000 + 127) / 254 = 3780.
  int64_t v = (int64_t{dpi} * 10000 + 127) / 254;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

std::optional<Bytes> EncodeBmp(const DibView& dib, int32_t xDpi, int32_t yDpi) {
  if (!dib.valid()) return std::nullopt;
  const size_t stride = DibStride(dib.width);
  const uint64_t imageBytes = uint64_t{stride} * static_cast<uint64_t>(dib.height);
  // The 54 bytes are the 14-byte file header and the 40-byte information header; the limit keeps
  // the file size written below within its 32-bit field.
  if (imageBytes > UINT32_MAX - 54) return std::nullopt;
  Bytes out;
  out.reserve(54 + imageBytes);
  out.push_back('B');
  out.push_back('M');
  AppendLe32(out, static_cast<uint32_t>(54 + imageBytes));  // file size
  AppendLe32(out, 0);                                       // reserved
  AppendLe32(out, 54);                                      // offset of the rows
  AppendLe32(out, 40);                                      // information header size
  AppendLe32(out, static_cast<uint32_t>(dib.width));
  AppendLe32(out, static_cast<uint32_t>(dib.height));  // positive: bottom-up
  AppendLe16(out, 1);                                  // planes
  AppendLe16(out, 24);                                 // bits per pixel
  AppendLe32(out, 0);                                  // BI_RGB
  AppendLe32(out, static_cast<uint32_t>(imageBytes));
  AppendLe32(out, static_cast<uint32_t>(PixelsPerMetre(xDpi)));
  AppendLe32(out, static_cast<uint32_t>(PixelsPerMetre(yDpi)));
  AppendLe32(out, 0);  // colours used
  AppendLe32(out, 0);  // important colours
  for (int32_t y = 0; y < dib.height; ++y) {
    const uint8_t* row = dib.bits.data() + static_cast<size_t>(y) * dib.stride;
    // The view's rows are already bottom-up, so stored order is file order. Only the padded row
    // length is copied, because the view's own stride may be larger.
    out.insert(out.end(), row, row + stride);
  }
  return out;
}

std::optional<IndexedImage> ReduceTo8Bits(const DibView& dib) {
  if (!dib.valid()) return std::nullopt;
  IndexedImage img;
  img.width = dib.width;
  img.height = dib.height;
  const auto w = static_cast<size_t>(dib.width);
  img.indexes.resize(w * static_cast<size_t>(dib.height));
  img.palette.assign(256 * 3, 0);
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b) {
        size_t i = static_cast<size_t>(36 * r + 6 * g + b) * 3;
        img.palette[i] = static_cast<uint8_t>(r * kStep);
        img.palette[i + 1] = static_cast<uint8_t>(g * kStep);
        img.palette[i + 2] = static_cast<uint8_t>(b * kStep);
      }
  // Errors carried into the current and the next row, per pixel and channel
  // (red, green, blue), with one spare pixel at each end.
  std::vector<int> current((w + 2) * 3, 0), next((w + 2) * 3, 0);
  for (int32_t y = 0; y < dib.height; ++y) {
    const uint8_t* row = dib.RowFromTop(y);
    // From the second row on, this buffer holds errors the previous row has already used, so it
    // must be cleared before new ones are added.
    std::fill(next.begin(), next.end(), 0);
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* px = row + x * 3;
      const int original[3] = {px[2], px[1], px[0]};
      int level[3];
      for (int c = 0; c < 3; ++c) {
        // Slot x + 1 belongs to pixel x, so errors pushed past either edge land in the spare
        // slots. Clamping keeps the level within 0..5, since (255 + 25) / 51 = 5.
        int v = std::clamp(original[c] + current[(x + 1) * 3 + static_cast<size_t>(c)], 0, 255);
        level[c] = (v + kStep / 2) / kStep;
        // The error is what the chosen level misses: 120 becomes level 2 (102) and leaves 18,
        // shared as 7, 3, 5 and 1. Division truncates toward zero, so the last 2 are dropped.
        int err = v - level[c] * kStep;
        current[(x + 2) * 3 + static_cast<size_t>(c)] += err * 7 / 16;
        next[x * 3 + static_cast<size_t>(c)] += err * 3 / 16;
        next[(x + 1) * 3 + static_cast<size_t>(c)] += err * 5 / 16;
        next[(x + 2) * 3 + static_cast<size_t>(c)] += err / 16;
      }
      img.indexes[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(36 * level[0] + 6 * level[1] + level[2]);
    }
    std::swap(current, next);
  }
  return img;
}

}  // namespace velumar::gdi
