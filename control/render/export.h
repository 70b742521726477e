// A holder's seal picture as a picture file (BMP, JPEG, GIF) or as an
// enhanced metafile.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gdi/surface.h"

namespace velumar::control {

class WebObjectImpl;

namespace render {

enum class PictureType { Bmp, Jpeg, Gif };

// "bmp", "jpg" and "gif", exactly; nothing for any other text.
std::optional<PictureType> PictureTypeOf(std::string_view type);

// The picture resampled to width x height by nearest pixel, rows counted
// from the top (nothing for an invalid picture, a side that is not positive
// or more pixels than the export cap allows).
std::optional<gdi::Surface> Resample(const gdi::DibView& picture, int32_t width, int32_t height);

// (source x 96 + target / 2) / target: the resolution that keeps the
// picture's own size when it is shown at the target size.
int32_t ExportDpi(int32_t sourceSize, int32_t targetSize);

// The holder's picture at imageWidth x imageHeight in the chosen format;
// nothing when it has no picture, a size is not positive or too large, or
// the encoder fails.
std::optional<std::vector<uint8_t>> ExportPicture(const WebObjectImpl& holder, PictureType type);

// The holder's seal as an enhanced metafile: W = zoom x imageWidth / 100,
// H likewise, one SRCAND StretchDIBits of the picture into (0, 0, W, H); an
// empty metafile when it has no picture.
std::optional<std::vector<uint8_t>> ExportMetafile(const WebObjectImpl& holder);

}  // namespace render
}  // namespace velumar::control
