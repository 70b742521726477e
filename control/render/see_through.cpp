/*
 * Recovers transparency from a drawing routine that only paints onto a filled surface. SeeThrough
 * has the holder drawn over white and again over black, and AlphaFromTwoBackgrounds compares the
 * two results pixel by pixel. When pictures are drawn opaque, one pass is enough and the
 * comparison is skipped. SeeThroughPng runs the same path and encodes the result.
 */
#include "control/render/see_through.h"

#include <algorithm>

#include "control/render/draw.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"

namespace velumar::control::render {

namespace {

std::optional<gdi::Surface> DrawnOver(WebObjectImpl& holder, int32_t width, int32_t height,
                                      gdi::ColorRef background) {
  auto surface = gdi::Surface::Create(width, height, background);
  if (!surface) return std::nullopt;
  gdi::DeviceContext dc(*surface);
  DrawInstance(holder, dc, gdi::Rect{0, 0, width, height});
  return surface;
}

}  // namespace

std::optional<SeeThroughPicture> AlphaFromTwoBackgrounds(const gdi::Surface& overWhite,
                                                         const gdi::Surface& overBlack) {
  const int32_t width = overWhite.width();
  const int32_t height = overWhite.height();
  // The loops below walk both drawings with the same x and y, so unequal sizes would read past the
  // smaller one.
  if (overBlack.width() != width || overBlack.height() != height) return std::nullopt;
  auto colour = gdi::Surface::Create(width, height, gdi::kBlack);
  if (!colour) return std::nullopt;
  SeeThroughPicture out{std::move(*colour), {}};
  out.alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* w = overWhite.view().RowFromTop(y);
    const uint8_t* b = overBlack.view().RowFromTop(y);
    uint8_t* d = out.colour.RowFromTop(y);
    for (int32_t x = 0; x < width; ++x, w += 3, b += 3, d += 3) {
      int spread = 0;
      // Starting from 0 keeps the spread from going negative, so a pixel that is darker over white
      // ends up with alpha 255.
      for (int c = 0; c < 3; ++c) spread = std::max(spread, int{w[c]} - int{b[c]});
      // With 200 over white and 72 over black as the widest channel, the spread is 128 and alpha
      // is 127; that channel's colour becomes (72 x 255 + 63) / 127 = 145.
      const int alpha = 255 - spread;
      out.alpha[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(alpha);
      if (alpha == 255) {
        std::copy(w, w + 3, d);  // drawn over both alike (or darker over white: keep it)
      } else if (alpha > 0) {
        // Alpha 0 never reaches this division, and such pixels keep the black fill. The cap at 255
        // matters for channels other than the widest one: 255 over black with alpha 155 would give
        // 420.
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>(std::min(255, (int{b[c]} * 255 + alpha / 2) / alpha));
      }
    }
  }
  return out;
}

std::optional<SeeThroughPicture> SeeThrough(WebObject& holder, int32_t width, int32_t height) {
  WebObjectImpl& h = holder.impl();
  auto overWhite = DrawnOver(h, width, height, gdi::kWhite);
  if (!overWhite) return std::nullopt;
  // Tested only after the white pass, because that drawing is itself the opaque result.
  if (h.process().options() & option::kOpaquePictures) {
    // The picture is and-ed onto white, so the holder covers what lies beneath.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    return SeeThroughPicture{std::move(*overWhite), std::vector<uint8_t>(pixels, 255)};
  }
  auto overBlack = DrawnOver(h, width, height, gdi::kBlack);
  if (!overBlack) return std::nullopt;
  return AlphaFromTwoBackgrounds(*overWhite, *overBlack);
}

std::optional<gdi::Bytes> SeeThroughPng(WebObject& holder, int32_t width, int32_t height) {
  auto picture = SeeThrough(holder, width, height);
  if (!picture) return std::nullopt;
  return gdi::EncodePngWithAlpha(picture->colour.view(), picture->alpha);
}

}  // namespace velumar::control::render
