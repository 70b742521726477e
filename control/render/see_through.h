// A holder's seal as a picture that shows the page beneath it, the way the
// draw handler's white-transparent drawing does over a live page: pixels the
// handler leaves untouched (the transparent blit's skipped white, the room
// around the picture) are transparent, drawn pixels opaque. Opaque drawing
// (option::kOpaquePictures) covers the whole holder. Everything that shows a
// page without the control (the page snapshot, a browser) draws through here.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gdi/image_codec.h"
#include "platform/gdi/surface.h"

namespace velumar::control {

class WebObject;

namespace render {

// Colours and one alpha byte per pixel (rows from the top; 0 transparent,
// 255 opaque). Transparent pixels are black.
struct SeeThroughPicture {
  gdi::Surface colour;
  std::vector<uint8_t> alpha;
};

// Colour and alpha from one drawing made twice, over white and over black.
// A pixel that came out the same is opaque; one that kept each background is
// transparent; in between, alpha = 255 - (over white - over black) (largest
// channel) and the colour is over black x 255 / alpha, rounded. Nothing when
// the sizes differ.
std::optional<SeeThroughPicture> AlphaFromTwoBackgrounds(const gdi::Surface& overWhite,
                                                         const gdi::Surface& overBlack);

// The holder drawn at `width` x `height` by the draw handler, with alpha.
std::optional<SeeThroughPicture> SeeThrough(WebObject& holder, int32_t width, int32_t height);

// The same as a PNG with an alpha channel.
std::optional<gdi::Bytes> SeeThroughPng(WebObject& holder, int32_t width, int32_t height);

}  // namespace render
}  // namespace velumar::control
