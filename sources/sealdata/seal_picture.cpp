/*
 * Turns a seal's stored pixels into a 24-bit picture, whitens its background and makes the day
 * stamps that expiry dates are compared with. SealImageToRgb checks shape and size before it
 * allocates, then copies 24-bit rows or looks colours up in the palette ahead of the rows.
 * CleanSealBackground works in place on such a picture, whose pixels are blue, green, red. The
 * services' methods use their callback when one is set and otherwise fall back on the system
 * clock, a member generator or a plain no.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/builtin_settings.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

// Three bytes for each possible index: 1 bit gives 3 << 1 = 6 bytes and 8 bits give 768. Deeper
// pixels carry their own colour.
size_t SealPaletteBytes(unsigned bitsPerPixel) {
  return bitsPerPixel <= 8 ? size_t{3} << bitsPerPixel : 0;
}

bool IsSealDepth(unsigned bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
         bitsPerPixel == 24;
}

// Takes every month as 31 days and a year as 372, so stamps sort like dates but their difference
// is not a count of days. 1 January 2000 gives 744000 + 31 + 1 - 744032 = 0, and 15 March 2024
// gives 9004.
int32_t DayStamp(int year, int month, int day) { return year * 372 + month * 31 + day - 744032; }

int32_t DayStampOf(time_t t) {
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return 0;
  return DayStamp(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::optional<SealPicture> SealImageToRgb(unsigned width, unsigned height, unsigned bitsPerPixel,
                                          std::span<const uint8_t> pixels) {
  if (!IsSealDepth(bitsPerPixel) || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    return std::nullopt;
  if (size_t{width} * height > settings::Builtin().sealMaxPixels) return std::nullopt;
  size_t palette = SealPaletteBytes(bitsPerPixel);
  size_t rowBytes = SealRowBytes(width, bitsPerPixel);
  // Dividing what is left after the palette, instead of multiplying height by row size, cannot
  // overflow.
  if (pixels.size() < palette || (pixels.size() - palette) / rowBytes < height) return std::nullopt;

  SealPicture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  picture.stride = SealRowBytes(width, 24);
  picture.bytes.assign(picture.stride * height, 0);
  std::span<const uint8_t> rows = pixels.subspan(palette);
  if (bitsPerPixel == 24) {
    for (size_t y = 0; y < height; ++y)
      std::memcpy(picture.bytes.data() + y * picture.stride, rows.data() + y * rowBytes,
                  size_t{width} * 3);
    return picture;
  }
  const unsigned mask = (1u << bitsPerPixel) - 1;
  const unsigned perByte = 8 / bitsPerPixel;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = rows.data() + y * rowBytes;
    uint8_t* out = picture.bytes.data() + y * picture.stride;
    for (size_t x = 0; x < width; ++x) {
      // The leftmost pixel has the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
      unsigned shift = 8 - bitsPerPixel * (1 + static_cast<unsigned>(x % perByte));
      unsigned index = (static_cast<unsigned>(in[x / perByte]) >> shift) & mask;
      const uint8_t* rgb = pixels.data() + size_t{index} * 3;
      // Palette entries are red first, picture pixels blue first.
      out[x * 3] = rgb[2];
      out[x * 3 + 1] = rgb[1];
      out[x * 3 + 2] = rgb[0];
    }
  }
  return picture;
}

void CleanSealBackground(SealPicture& picture) {
  uint64_t sumR = 0, sumG = 0, sumB = 0, n = 0;
  for (size_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.bytes.data() + y * picture.stride;
    for (size_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = row + x * 3;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
      sumB += p[0];
      sumG += p[1];
      sumR += p[2];
      ++n;
    }
  }
  if (n == 0) return;
  auto average = [n](uint64_t sum) { return static_cast<int>((sum + n / 2) / n); };
  int avgR = average(sumR), avgG = average(sumG), avgB = average(sumB);
  int mean = (avgR + avgG + avgB + 1) / 3;
  // In a coloured seal, light neutral pixels count as paper: (180, 178, 182) has grey 180 and
  // turns white, while (90, 90, 90) is too dark and stays. A mostly grey seal would lose its own
  // strokes that way, so there only near-white pixels are changed.
  bool coloured =
      std::abs(avgR - mean) > 20 || std::abs(avgG - mean) > 20 || std::abs(avgB - mean) > 20;
  for (size_t y = 0; y < picture.height; ++y) {
    uint8_t* row = picture.bytes.data() + y * picture.stride;
    for (size_t x = 0; x < picture.width; ++x) {
      uint8_t* p = row + x * 3;
      int b = p[0], g = p[1], r = p[2];
      bool whiten;
      if (coloured) {
        int grey = (r + g + b + 1) / 3;
        whiten = grey > 100 && std::abs(r - grey) < 6 && std::abs(g - grey) < 6 &&
                 std::abs(b - grey) < 6;
      } else {
        whiten = r > 251 && g > 251 && b > 251;
      }
      if (whiten) p[0] = p[1] = p[2] = 255;
    }
  }
}

time_t SealServices::Now() const { return now ? now() : std::time(nullptr); }

bool SealServices::IsOwnCertificate(std::span<const uint8_t> der) const {
  return isOwnCertificate ? isOwnCertificate(der) : false;
}

uint32_t SealServices::TimeSeed() {
  return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

uint32_t SealServices::Random() const {
  if (random) return random();
  return static_cast<uint32_t>(generator_());
}

}  // namespace velumar::sources
