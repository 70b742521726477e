/*
 * Makes white surfaces for handwriting, each charged to the process's picture budget.
 * CanvasOfRecord goes through Create, parses the record's ink and then calls Redraw, which wipes
 * the surface and renders it again from the ink store. Callers therefore change the ink first and
 * redraw afterwards.
 */
#include "control/render/canvas.h"

#include "control/process.h"
#include "control/seal_record.h"
#include "platform/builtin_settings.h"

namespace velumar::control::render {

std::unique_ptr<Canvas> Canvas::Create(Process& process, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      settings::Builtin().surfaceMaxPixels)
    return nullptr;
  // Room is reserved before the surface is allocated, so a refusal costs no pixel memory; the
  // reservation then moves into the canvas and lives as long as its pixels.
  const size_t bytes = gdi::DibStride(width) * static_cast<size_t>(height);
  std::optional<memory::Reservation> held =
      process.pictureBudget().Reserve(bytes, settings::Builtin().pictureMemoryMaxBytes);
  if (!held) return nullptr;
  std::optional<gdi::Surface> surface = gdi::Surface::Create(width, height, gdi::kWhite);
  if (!surface) return nullptr;
  return std::unique_ptr<Canvas>(new Canvas(std::move(*surface), std::move(*held)));
}

void Canvas::Redraw() {
  surface_.Fill(gdi::kWhite);
  handwriting::PixelBuffer buffer = handwriting::PixelBuffer::Of(surface_);
  ink.RenderInk(buffer, 0, 0, 100);
}

gdi::ColorRef Canvas::CaptionColour() const {
  std::optional<gdi::ColorRef> last = ink.LastVisibleColour();
  if (!last) return kCanvasCaptionWithoutInk;
  // The top byte is masked off so that it cannot keep white from being recognised.
  const gdi::ColorRef c = *last & 0xFFFFFF;
  return c == gdi::kWhite ? kCanvasCaptionWithoutInk : c;
}

std::unique_ptr<Canvas> CanvasOfRecord(Process& process, const SealRecord& record) {
  std::unique_ptr<Canvas> canvas = Canvas::Create(process, record.canvasWidth, record.canvasHeight);
  if (!canvas) return nullptr;
  canvas->ink.Parse(record.inkData);
  canvas->Redraw();
  return canvas;
}

}  // namespace velumar::control::render
