/*
 * Reads PNG and BMP files into one seal picture layout, 24-bit blue-green-red rows with the bottom
 * line first, and writes such pictures back as PNG or BMP. ReadPicture picks the decoder by the
 * leading bytes, not by the file name. Both writers encode in memory first and then go through
 * WriteFileAtomically, so a failed encoding leaves the target untouched. Failures are returned
 * with a text in error.
 */
#include "tools/sealmaker/image_io.h"
#include "tools/common/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "platform/bytes.h"
#include "platform/gdi/image_codec.h"

namespace velumar::tools {
namespace {

using bytes::View;
using sources::SealPicture;
using sources::SealRowBytes;

// The caller must keep both sides within 65535, because they are narrowed to 16 bits here while
// the buffer is sized from the full values.
SealPicture Blank(unsigned w, unsigned h) {
  SealPicture p;
  p.width = static_cast<uint16_t>(w);
  p.height = static_cast<uint16_t>(h);
  p.stride = SealRowBytes(w, 24);
  p.bytes.assign(p.stride * h, 0);
  return p;
}

// Blends one channel over white; adding 127 rounds to the nearest value. Alpha 0 gives 255, alpha
// 255 gives c itself, and black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
uint8_t OnWhite(unsigned c, unsigned alpha) {
  return static_cast<uint8_t>((c * alpha + 255 * (255 - alpha) + 127) / 255);
}

std::optional<SealPicture> ReadPng(const std::vector<uint8_t>& file, std::string& error) {
  gdi::PictureLimits limits;
  limits.maxSide = 0xFFFF;
  std::string why;
  std::optional<gdi::RgbaImage> png = gdi::DecodePng(file, limits, &why);
  if (!png) {
    error = "not a readable PNG (a seal picture is 1 to 65535 pixels wide and high): " + why;
    return std::nullopt;
  }
  unsigned w = static_cast<unsigned>(png->width), h = static_cast<unsigned>(png->height);
  SealPicture p = Blank(w, h);
  for (size_t row = 0; row < h; ++row) {
    const uint8_t* in = png->rgba.data() + row * w * 4;
    uint8_t* out = p.bytes.data() + (h - 1 - row) * p.stride;  // the top line is stored last
    for (size_t x = 0; x < w; ++x) {
      unsigned a = in[x * 4 + 3];
      // Swaps the order from red-green-blue to blue-green-red; the picture has no alpha, so
      // transparency is settled here.
      out[x * 3] = OnWhite(in[x * 4 + 2], a);
      out[x * 3 + 1] = OnWhite(in[x * 4 + 1], a);
      out[x * 3 + 2] = OnWhite(in[x * 4], a);
    }
  }
  return p;
}

std::optional<SealPicture> ReadBmp(const std::vector<uint8_t>& file, std::string& error) {
  View v(file);
  // Set in advance so that each early return below reports it; it is cleared once the picture is
  // complete.
  error = "not a supported BMP (uncompressed 1, 4, 8, 24 or 32 bits)";
  if (!v.has(0, 54)) return std::nullopt;
  uint32_t dataOffset = v.u32(10), dib = v.u32(14);
  int32_t width = static_cast<int32_t>(v.u32(18)), height = static_cast<int32_t>(v.u32(22));
  unsigned bpp = v.u16(28);
  uint32_t compression = v.u32(30), used = v.u32(46);
  bool topDown = height < 0;
  // Widened before the sign is changed, since the smallest 32-bit height has no positive 32-bit
  // counterpart.
  int64_t h64 = topDown ? -static_cast<int64_t>(height) : height;
  if (dib < 40 || compression != 0 || width <= 0 || width > 0xFFFF || h64 <= 0 || h64 > 0xFFFF)
    return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(h64);
  // A colour count of 0 means the full palette, 16 entries for 4 bits. Above 8 bits no palette is
  // read.
  size_t entries = bpp <= 8 ? (used != 0 ? used : (1u << bpp)) : 0;
  size_t paletteAt = 14 + size_t{dib};
  if (entries > 256 || !v.has(paletteAt, entries * 4)) return std::nullopt;
  size_t rowBytes = SealRowBytes(w, bpp);
  // Covers all rows at once, which is why the loops below read the pixel data without further
  // checks.
  if (!v.has(dataOffset, rowBytes * h)) return std::nullopt;
  SealPicture p = Blank(w, h);
  for (size_t row = 0; row < h; ++row) {
    const uint8_t* in = file.data() + dataOffset + row * rowBytes;
    size_t y = topDown ? h - 1 - row : row;
    uint8_t* out = p.bytes.data() + y * p.stride;
    for (size_t x = 0; x < w; ++x) {
      if (bpp >= 24) {
        // Takes three bytes per pixel; with 32 bits the fourth is ignored.
        std::memcpy(out + x * 3, in + x * (bpp / 8), 3);
        continue;
      }
      unsigned perByte = 8 / bpp;
      // The leftmost pixel sits in the highest bits: with 4 bits, x = 0 gives shift 4 and x = 1
      // gives shift 0.
      unsigned shift = 8 - bpp * (1 + static_cast<unsigned>(x % perByte));
      size_t index = (static_cast<unsigned>(in[x / perByte]) >> shift) & ((1u << bpp) - 1);
      // A palette may be shorter than the index range, for example 2 entries with 4-bit pixels, so
      // an index of 2 or more would read beyond it.
      if (index >= entries) return std::nullopt;
      std::memcpy(out + x * 3, file.data() + paletteAt + index * 4, 3);
    }
  }
  error.clear();
  return p;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string& error) {
  return tools::ReadInputFile(path, tools::InputFileMaxBytes(), error);
}

std::optional<SealPicture> ReadPicture(const std::string& path, std::string& error) {
  std::optional<std::vector<uint8_t>> file = ReadFileBytes(path, error);
  if (!file) return std::nullopt;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file->size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, file->begin()))
    return ReadPng(*file, error);
  if (file->size() >= 2 && (*file)[0] == 'B' && (*file)[1] == 'M') return ReadBmp(*file, error);
  error = path + ": not a PNG or BMP picture";
  return std::nullopt;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string& error) {
  std::random_device rd;
  std::string temp = path + ".tmp" + std::to_string(rd());
  // Mode 0600 carries over to the final file, because the rename keeps the mode of the new file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The target changes only through this rename, after the data was written, synced and closed;
  // until then an existing file keeps its contents.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

gdi::DibView DibOf(const SealPicture& picture) {
  // Seal pictures are the platform's 24-bit bottom-up DIB rows.
  gdi::DibView dib;
  dib.width = picture.width;
  dib.height = picture.height;
  dib.stride = picture.stride;
  dib.bits = picture.bytes;
  return dib;
}

}  // namespace

bool WritePng(const std::string& path, const SealPicture& picture, std::string& error) {
  std::optional<std::vector<uint8_t>> file = gdi::EncodePng(DibOf(picture));
  if (!file) {
    error = "cannot write " + path + ": not a whole picture";
    return false;
  }
  return WriteFileAtomically(path, *file, error);
}

bool WriteBmp(const std::string& path, const SealPicture& picture, std::string& error) {
  std::optional<std::vector<uint8_t>> file = gdi::EncodeBmp(DibOf(picture), 72, 72);  // 72 dpi
  if (!file) {
    error = "cannot write " + path + ": not a whole picture";
    return false;
  }
  return WriteFileAtomically(path, *file, error);
}

}  // namespace velumar::tools
