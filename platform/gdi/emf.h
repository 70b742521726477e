// Enhanced metafiles with one picture: the header, one StretchDIBits record
// and the end record. The reference device is a screen of the size the
// built-in settings give (by default 1920 x 1440 pixels on 508 x 381 mm,
// exactly 96 dpi).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/surface.h"

namespace velumar::gdi {

struct EmfPicture {
  int32_t width = 0;   // W: destination width in device pixels
  int32_t height = 0;  // H
  // The DIB drawn into (0, 0, W, H); none (or W or H not positive): an empty metafile.
  std::optional<DibView> dib;
  Rop rop = Rop::SrcAnd;
  std::u16string_view description = u"Web";
};

// The frame rectangle's right and bottom in 0.01 mm for W and H on the
// reference screen: (HORZSIZE x W x 100 + HORZRES / 2) / HORZRES and the same vertically.
Point EmfFrameSize(int32_t width, int32_t height);

// The metafile's bytes; nothing when the picture's DIB is invalid or the
// file would exceed 4 GiB.
std::optional<std::vector<uint8_t>> BuildEmf(const EmfPicture& picture);

}  // namespace velumar::gdi
