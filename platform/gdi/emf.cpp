// Enhanced metafile layout (all fields little-endian):
//   EMR_HEADER (type 1): bounds and frame rectangles, signature " EMF",
//     version 0x10000, file size, record count, handle count, description
//     (UTF-16, NUL-terminated twice, padded to 4 bytes), palette entries,
//     device size in pixels and millimetres, pixel format (none), OpenGL
//     flag, device size in micrometres; 108 bytes before the description.
//   EMR_STRETCHDIBITS (type 81): bounds, destination origin, source origin
//     and size, offsets and sizes of the BITMAPINFOHEADER and the rows that
//     follow the 80-byte record head, DIB_RGB_COLORS, the raster operation,
//     destination size.
//   EMR_EOF (type 14): no palette, 20 bytes.
#include "platform/gdi/emf.h"

#include <algorithm>

#include "platform/builtin_settings.h"
#include "platform/bytes.h"

namespace velumar::gdi {

namespace {

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmrStretchDiBits = 81;
constexpr uint32_t kEmfSignature = 0x464D4520;
constexpr size_t kHeaderBytes = 108;
constexpr size_t kStretchHeadBytes = 80;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kEofBytes = 20;

using bytes::AppendLe16;
using bytes::AppendLe32;

// Signed fields keep their low 32 bits, as the format stores them.
void PutI32(std::vector<uint8_t>& out, int64_t v) { AppendLe32(out, static_cast<uint32_t>(v)); }
void PutRect(std::vector<uint8_t>& out, int64_t l, int64_t t, int64_t r, int64_t b) {
  PutI32(out, l);
  PutI32(out, t);
  PutI32(out, r);
  PutI32(out, b);
}

int32_t Scale(int64_t mm, int64_t v, int64_t res) {
  if (res <= 0) return 0;
  int64_t n = mm * v * 100 + res / 2;
  // Floor division keeps negative sizes consistent.
  int64_t q = n / res - ((n % res != 0 && n < 0) ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

}  // namespace

Point EmfFrameSize(int32_t width, int32_t height) {
  const auto& s = settings::Builtin();
  return Point{Scale(s.referenceHorzSizeMm, width, s.referenceHorzRes),
               Scale(s.referenceVertSizeMm, height, s.referenceVertRes)};
}

std::optional<std::vector<uint8_t>> BuildEmf(const EmfPicture& picture) {
  const auto& s = settings::Builtin();
  const bool draws = picture.dib.has_value() && picture.width > 0 && picture.height > 0;
  if (picture.dib && !picture.dib->valid()) return std::nullopt;

  // Description: the text, its NUL and the closing NUL, padded to 4 bytes.
  const size_t descChars = picture.description.size() + 2;
  const size_t descBytes = (descChars * 2 + 3) / 4 * 4;
  const size_t headerRecord = kHeaderBytes + descBytes;
  size_t rowBytes = 0, stretchRecord = 0;
  if (draws) {
    rowBytes = DibStride(picture.dib->width) * static_cast<size_t>(picture.dib->height);
    stretchRecord = kStretchHeadBytes + kInfoHeaderBytes + rowBytes;
  }
  const uint64_t total = uint64_t{headerRecord} + stretchRecord + kEofBytes;
  if (total > UINT32_MAX) return std::nullopt;

  const Point frame = EmfFrameSize(picture.width, picture.height);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  // Header.
  AppendLe32(out, kEmrHeader);
  AppendLe32(out, static_cast<uint32_t>(headerRecord));
  if (draws) {
    PutRect(out, 0, 0, int64_t{picture.width} - 1,
            int64_t{picture.height} - 1);  // inclusive bounds
  } else {
    PutRect(out, 0, 0, -1, -1);  // nothing drawn
  }
  PutRect(out, 0, 0, frame.x, frame.y);
  AppendLe32(out, kEmfSignature);
  AppendLe32(out, 0x10000);
  AppendLe32(out, static_cast<uint32_t>(total));
  AppendLe32(out, draws ? 3 : 2);  // records
  AppendLe16(out, 1);              // handles: the reserved one
  AppendLe16(out, 0);
  AppendLe32(out, static_cast<uint32_t>(descChars));
  AppendLe32(out, static_cast<uint32_t>(kHeaderBytes));
  AppendLe32(out, 0);  // palette entries
  PutI32(out, s.referenceHorzRes);
  PutI32(out, s.referenceVertRes);
  PutI32(out, s.referenceHorzSizeMm);
  PutI32(out, s.referenceVertSizeMm);
  AppendLe32(out, 0);  // pixel format size
  AppendLe32(out, 0);  // pixel format offset
  AppendLe32(out, 0);  // no OpenGL
  PutI32(out, int64_t{s.referenceHorzSizeMm} * 1000);
  PutI32(out, int64_t{s.referenceVertSizeMm} * 1000);
  for (char16_t ch : picture.description) AppendLe16(out, ch);
  while (out.size() < headerRecord) out.push_back(0);

  if (draws) {
    const DibView& dib = *picture.dib;
    AppendLe32(out, kEmrStretchDiBits);
    AppendLe32(out, static_cast<uint32_t>(stretchRecord));
    PutRect(out, 0, 0, int64_t{picture.width} - 1, int64_t{picture.height} - 1);
    PutI32(out, 0);  // destination x, y
    PutI32(out, 0);
    PutI32(out, 0);  // source x, y, width, height
    PutI32(out, 0);
    PutI32(out, dib.width);
    PutI32(out, dib.height);
    AppendLe32(out, static_cast<uint32_t>(kStretchHeadBytes));  // BITMAPINFOHEADER
    AppendLe32(out, static_cast<uint32_t>(kInfoHeaderBytes));
    AppendLe32(out, static_cast<uint32_t>(kStretchHeadBytes + kInfoHeaderBytes));  // rows
    AppendLe32(out, static_cast<uint32_t>(rowBytes));
    AppendLe32(out, 0);  // DIB_RGB_COLORS
    AppendLe32(out, static_cast<uint32_t>(picture.rop));
    PutI32(out, picture.width);
    PutI32(out, picture.height);
    // BITMAPINFOHEADER.
    AppendLe32(out, 40);
    PutI32(out, dib.width);
    PutI32(out, dib.height);
    AppendLe16(out, 1);
    AppendLe16(out, 24);
    AppendLe32(out, 0);
    AppendLe32(out, static_cast<uint32_t>(rowBytes));
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    const size_t stride = DibStride(dib.width);
    for (int32_t y = 0; y < dib.height; ++y) {
      const uint8_t* row = dib.bits.data() + static_cast<size_t>(y) * dib.stride;
      out.insert(out.end(), row, row + stride);
    }
  }
  AppendLe32(out, kEmrEof);
  AppendLe32(out, static_cast<uint32_t>(kEofBytes));
  AppendLe32(out, 0);   // palette entries
  AppendLe32(out, 16);  // palette offset
  AppendLe32(out, static_cast<uint32_t>(kEofBytes));
  return out;
}

}  // namespace velumar::gdi
