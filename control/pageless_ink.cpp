/*
 * Collects pen strokes for a control that has no page. PagelessPen feeds the ink store of the
 * instance's canvas, and ResizePagelessSurface replaces that canvas when the size changes; pen
 * events are dropped while there is none.
 */
#include "control/pageless_ink.h"

#include "control/render/canvas.h"
#include "control/web_object_impl.h"

namespace velumar::control {

bool WritesWithoutPage(const WebObjectImpl& instance) {
  return !instance.pageRole && !instance.isHolder() && instance.document() == nullptr &&
         instance.containerWindow != 0;
}

void PagelessPen(WebObjectImpl& instance, PenEvent event, int32_t x, int32_t y) {
  if (!WritesWithoutPage(instance) || !instance.canvas) return;
  handwriting::InkStore& ink = instance.canvas->ink;
  switch (event) {
    case PenEvent::Down:
      ink.PenDown(x, y, 0);
      break;
    case PenEvent::Move:
      // Ignores moves made without a press, which have no stroke to extend.
      if (ink.penDown()) ink.PenMove(x, y, 0);
      break;
    case PenEvent::Up:
      ink.PenUp();
      break;
  }
}

void ResizePagelessSurface(WebObjectImpl& instance, int32_t width, int32_t height) {
  if (instance.pageRole || instance.isHolder() || instance.process().creatingHolder) return;
  // An unchanged size returns before anything is built, so surface and ink stay untouched.
  if (instance.canvas && instance.canvas->surface().width() == width &&
      instance.canvas->surface().height() == height)
    return;
  std::unique_ptr<render::Canvas> next = render::Canvas::Create(instance.process(), width, height);
  if (next) {
    const sources::HandwritingSettings& pen = instance.process().module.handwriting;
    next->level = pen.penWriteSet;
    next->penWidth = pen.penWidth;
    next->colour = pen.userColor;
    WebObjectImpl* self = &instance;
    next->refresh = [self](const gdi::Rect&) { self->Invalidate(); };
    // The ink has to move before Redraw, or the new surface would be drawn without the old
    // strokes.
    if (instance.canvas) next->TakeInk(std::move(instance.canvas->ink));
    next->Redraw();
  }
  instance.canvas = std::move(next);
  instance.Invalidate();
}

}  // namespace velumar::control
