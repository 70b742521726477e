// The draw handler of a control instance and DrawHDC's drawing.
#include "control/render/draw.h"
#include "control/render/canvas.h"

#include <algorithm>
#include <cstdio>

#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "platform/builtin_settings.h"
#include "platform/gdi/text.h"
#include "platform/memory_budget.h"
#include "platform/option_bits.h"

namespace velumar::control::render {

namespace {

constexpr const char* kSongFace = "\xCB\xCE\xCC\xE5";  // 宋体
constexpr int32_t kCaptionMaxHeight = 16;

// The handwriting surface an instance draws from: a canvas seal's rendered
// ink, or the surface an instance without page document writes on.
const gdi::Surface* CanvasOf(const WebObjectImpl& i) {
  return i.canvas ? &i.canvas->surface() : nullptr;
}

// Coordinates are computed in 64 bits and saturate here, so extreme bounds cannot wrap round to
// the opposite side.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void DrawWatermark(gdi::DeviceContext& dc, const gdi::Rect& q, const std::string& text) {
  auto at = WatermarkPlacement(q, text.size());
  if (!at) return;
  gdi::Font font{-at->height, 700, true, kSongFace};
  gdi::TextStyle style{kWatermarkColour, gdi::TextAlign::CenterTop, false, gdi::kWhite};
  gdi::DrawText(dc, at->x, at->y, text, font, style);
}

void DrawFailedCheck(gdi::DeviceContext& dc, const gdi::Rect& r) {
  int32_t y = Clamp32((int64_t{r.top} + r.bottom - kFailedCheckPen) / 2);
  dc.Line({r.left, y}, {r.right, y}, kFailedCheckPen, kFailedCheckColour);
}

// A negative captionColour means not computed yet; the mean over a decoded picture is taken once
// and kept in the holder. A canvas is asked afresh on each call, because its last visible stroke
// can change.
gdi::ColorRef CaptionColour(WebObjectImpl& h) {
  if (h.canvas) return h.canvas->CaptionColour();
  if (h.captionColour >= 0) return static_cast<gdi::ColorRef>(h.captionColour);
  auto picture = PictureOf(h);
  if (!picture) return kDefaultCaptionColour;  // computed once there is a picture
  h.captionColour = static_cast<int32_t>(CaptionColourOf(*picture));
  return static_cast<gdi::ColorRef>(h.captionColour);
}

void DrawCaption(WebObjectImpl& h, gdi::DeviceContext& dc, const gdi::Rect& p, uint32_t options) {
  auto at = CaptionPlacement(p, options);
  if (!at) return;
  gdi::Font font{-at->height, 700, false, kSongFace};
  gdi::TextStyle style{CaptionColour(h), gdi::TextAlign::LeftTop, false, gdi::kWhite};
  gdi::DrawText(dc, at->x, at->y, CaptionText(h.record.sealTime), font, style);
}

// An instance without a page role draws just its own canvas. A holder must be visible and still
// have a master other than itself, so one whose master is gone draws nothing.
bool Draws(const WebObjectImpl& i) {
  if (i.IsMaster()) return false;
  if (!i.pageRole) return CanvasOf(i) != nullptr;
  if (!i.isHolder() || i.visible == 0) return false;
  auto master = i.Master();
  return master && master->Handle() != i.handle();
}

}  // namespace

std::optional<TextPlacement> WatermarkPlacement(const gdi::Rect& q, size_t bytes) {
  if (bytes == 0) return std::nullopt;
  // The width is shared out by bytes, not characters. For 8 bytes in a 200 x 50 rectangle the
  // height is min(25, 50) = 25, with x = 100 and y = 12; an empty or inverted rectangle ends at
  // the test below.
  const int64_t h = std::min(q.width() / static_cast<int64_t>(bytes), q.height());
  if (h < 1) return std::nullopt;
  return TextPlacement{Clamp32((int64_t{q.left} + q.right) / 2),
                       Clamp32((int64_t{q.top} + q.bottom - h) / 2), Clamp32(h)};
}

gdi::Rect PictureRect(const gdi::Rect& r, uint32_t options) {
  gdi::Rect p = r;
  // The room beside wins when both options are set, and CaptionPlacement tests them in the same
  // order; the two must agree or the caption lands outside the space left for it.
  if (options & option::kCaptionRoomBeside) {
    p.right = Clamp32(int64_t{p.right} - option::kCaptionRoomWidth);
  } else if (options & option::kCaptionStripBelow) {
    p.bottom = Clamp32(int64_t{p.bottom} - option::kCaptionStripHeight);
  }
  return p;
}

std::optional<TextPlacement> CaptionPlacement(const gdi::Rect& p, uint32_t options) {
  int64_t e = 0, x = 0, y = 0;
  if (options & option::kCaptionRoomBeside) {
    e = std::min<int64_t>(p.height(), kCaptionMaxHeight);
    // The room has a fixed width, so a caption needing more than six times its height is reduced
    // to a sixth of that width, rounded to nearest.
    if (option::kCaptionRoomWidth < 6 * e) e = (option::kCaptionRoomWidth + 3) / 6;
    x = p.right;
    y = (int64_t{p.top} + p.bottom - e) / 2;
  } else {
    const bool inPicture = (options & option::kCaptionOverPicture) != 0;
    e = inPicture ? std::min<int64_t>(p.height(), kCaptionMaxHeight) : kCaptionMaxHeight;
    // The ten-character date is taken as 5 * e wide. Over a 60 x 100 picture e starts at 16, but
    // 80 does not fit in 60, so e becomes 12, x = 0 and y = 44.
    if (p.width() < 5 * e) e = p.width() / 5;
    x = (int64_t{p.left} + p.right - 5 * e) / 2;
    // Outside the picture the caption starts at p.bottom, which is the top of the strip when
    // PictureRect has cut one off.
    y = inPicture ? (int64_t{p.top} + p.bottom - e) / 2 : p.bottom;
  }
  if (e < 1) return std::nullopt;
  return TextPlacement{Clamp32(x), Clamp32(y), Clamp32(e)};
}

int32_t ScaleFrom96(int64_t v, int32_t dpi) {
  int64_t n = int64_t{dpi} * v + 48;
  int64_t q = n / 96;
  // Division truncates towards zero, so negative values with a remainder need one step down to
  // give the floor: v = -1 at 120 dpi gives n = -72, quotient 0, and the result is -1.
  if (n % 96 != 0 && n < 0) --q;
  return Clamp32(q);
}

std::optional<gdi::DibView> PictureOf(const WebObjectImpl& holder) {
  // A canvas takes precedence over the record's decoded picture.
  if (const gdi::Surface* canvas = CanvasOf(holder)) return canvas->view();
  const auto& pic = holder.record.picture;
  if (!pic) return std::nullopt;
  gdi::DibView view{pic->width, pic->height, pic->stride, pic->bytes};
  if (!view.valid()) return std::nullopt;
  return view;
}

void Blur(std::span<uint8_t> bits, int32_t width, int32_t height, size_t stride, int32_t a) {
  // Without a single pixel that has a full block around it the picture stays as it is; radius 3
  // needs at least 7 x 7 pixels.
  if (a < 0 || height - a - 1 < a || width - a - 1 < a) return;
  // The test above leaves width at least 1, so a stride that passes the first comparison is not
  // zero when it divides. Dividing the size also avoids an overflowing stride * height.
  if (stride < gdi::DibStride(width) || bits.size() / stride < static_cast<size_t>(height)) return;
  const int32_t side = 2 * a + 1;
  const int32_t g = side * side;
  // The order is part of the result: blocks read rows and pixels that were already overwritten, so
  // another direction or a separate output buffer would give different pixels.
  for (int32_t row = height - a - 1; row >= a; --row) {
    for (int32_t x = a; x <= width - a - 1; ++x) {
      int32_t sum[3] = {0, 0, 0};
      for (int32_t r = row - a; r <= row + a; ++r) {
        const uint8_t* p =
            bits.data() + static_cast<size_t>(r) * stride + static_cast<size_t>(x - a) * 3;
        for (int32_t k = 0; k < side; ++k, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint8_t* d = bits.data() + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3;
      // Adding half the divisor rounds to nearest; for radius 3 that is (sum + 24) / 49.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((sum[c] + g / 2) / g);
    }
  }
}

gdi::ColorRef CaptionColourOf(const gdi::DibView& picture) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t n = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* p = picture.RowFromTop(y);
    for (int32_t x = 0; x < picture.width; ++x, p += 3) {
      // Pure white counts as background; a pixel that is off by one in any channel is already
      // included in the mean.
      if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) continue;
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
      ++n;
    }
  }
  if (n == 0) return kDefaultCaptionColour;
  auto mean = [&](int c) { return static_cast<uint8_t>((sum[c] + n / 2) / n); };
  // Pixels are stored blue, green, red, hence the reversed indices.
  gdi::ColorRef colour = gdi::Rgb(mean(2), mean(1), mean(0));
  // Rounding can yield white although no white pixel was counted: FF FF FE and FF FE FF average to
  // FF in every channel.
  return colour == gdi::kWhite ? kDefaultCaptionColour : colour;
}

std::string CaptionText(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "0000-00-00";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// Paints in layers, and the order matters: watermark, picture, failed-check line, caption. The
// watermark and the line span the full bounds, while picture and caption work from the rectangle
// that PictureRect leaves.
void DrawInstance(WebObjectImpl& instance, gdi::DeviceContext& dc, const gdi::Rect& r) {
  if (!Draws(instance)) return;
  const uint32_t options = instance.process().options();
  if (!instance.watermark.empty()) DrawWatermark(dc, r, instance.watermark);

  const gdi::Rect p = PictureRect(r, options);

  if (const gdi::Surface* canvas = CanvasOf(instance)) {
    gdi::Rect whole{0, 0, canvas->width(), canvas->height()};
    if (options & option::kOpaquePictures) {
      // With SrcAnd a white source pixel leaves the target unchanged and darker ones combine with
      // what is there, whereas TransparentBlt skips white and replaces the rest. Either way the
      // watermark shows through the white parts.
      dc.StretchBlt(p, canvas->view(), whole, gdi::Rop::SrcAnd);
    } else {
      dc.TransparentBlt(p, canvas->view(), whole, gdi::kWhite);
    }
  } else if (auto picture = PictureOf(instance)) {
    // Both are declared outside the blur block because view may point into the copy, whose pixels
    // and reservation must last until the drawing calls below.
    std::optional<gdi::Surface> blurred;
    std::optional<memory::Reservation> blurredHeld;
    gdi::DibView view = *picture;
    if (instance.visible == 2) {
      // The blurred copy is a second picture while it lives: it counts
      // against the picture budget, and without room the seal is not drawn
      // (never sharp in place of blurred).
      blurredHeld =
          instance.process().pictureBudget().Reserve(view.stride * static_cast<size_t>(view.height),
                                                     settings::Builtin().pictureMemoryMaxBytes);
      if (blurredHeld) blurred = gdi::Surface::CopyOf(view);
      if (blurred) {
        Blur(blurred->bits(), blurred->width(), blurred->height(), blurred->stride(), kBlurRadius);
        view = blurred->view();
      }
    }
    // Reached when either the reservation or the copy failed; the white fill also covers the
    // watermark within p.
    if (instance.visible == 2 && !blurred) {
      dc.FillRect(p, gdi::kWhite);
    } else if (options & option::kOpaquePictures) {
      dc.StretchDIBits(p, view, gdi::Rop::SrcAnd);
    } else {
      dc.TransparentBlt(p, view, gdi::Rect{0, 0, view.width, view.height}, gdi::kWhite);
    }
  } else {
    dc.FillRect(p, gdi::kWhite);
  }

  if (!instance.docVerified && instance.autoVerify != 0) DrawFailedCheck(dc, r);
  if (options &
      (option::kCaptionOverPicture | option::kCaptionStripBelow | option::kCaptionRoomBeside))
    DrawCaption(instance, dc, p, options);
}

// The surface starts white and stays so when the instance has nothing to draw; an empty result
// means that the surface could not be made.
std::optional<gdi::Surface> RenderInstance(WebObject& instance, int32_t width, int32_t height) {
  auto surface = gdi::Surface::Create(width, height, gdi::kWhite);
  if (!surface) return std::nullopt;
  gdi::DeviceContext dc(*surface);
  DrawInstance(instance.impl(), dc, gdi::Rect{0, 0, width, height});
  return surface;
}

// Unlike the draw handler this reads neither the option word nor autoVerify: the seal is combined
// with SrcAnd over the whole rectangle, and an unverified document is enough for the line.
void DrawSealAt(WebObjectImpl& holder, gdi::DeviceContext& dc, int32_t left, int32_t top,
                int32_t width, int32_t height) {
  const int32_t dpi = dc.dpi();
  // The edges are scaled rather than the width, so adjoining rectangles still meet. At 120 dpi
  // left 1 and width 1 become 1 to 3, and a neighbour starting at 2 also begins at 3.
  gdi::Rect r{ScaleFrom96(left, dpi), ScaleFrom96(top, dpi),
              ScaleFrom96(int64_t{left} + width, dpi), ScaleFrom96(int64_t{top} + height, dpi)};
  if (const gdi::Surface* canvas = CanvasOf(holder)) {
    dc.StretchBlt(r, canvas->view(), gdi::Rect{0, 0, canvas->width(), canvas->height()},
                  gdi::Rop::SrcAnd);
  } else if (auto picture = PictureOf(holder)) {
    dc.StretchDIBits(r, *picture, gdi::Rop::SrcAnd);
  } else {
    dc.FillRect(r, gdi::kWhite);
  }
  if (!holder.docVerified) DrawFailedCheck(dc, r);
}

}  // namespace velumar::control::render
