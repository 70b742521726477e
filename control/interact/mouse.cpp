// The pointer on a seal holder: hovering, dragging (the frame on the
// screen), resizing a picture seal at its corner, the click through a
// position-locked seal and the right click that opens the seal's menu.
#include "control/interact/drag_frame.h"
#include "control/interact/interact.h"
#include "control/pageless_ink.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"

namespace velumar::control {

namespace interact {

// A missing div does not count as gone, and a div without the property counts as visible.
bool HolderGone(const WebObjectImpl& holder) {
  if (holder.deleted || holder.visible == 0) return true;
  const dom::Element* div = holder.holderElement;
  return div != nullptr && div->StyleProperty("visibility").value_or("") == "hidden";
}

gdi::Rect HolderScreenRect(WebObjectImpl& holder) {
  gdi::Rect r = holder.site() != nullptr ? holder.site()->objectRect() : gdi::Rect{};
  gdi::Point origin = holder.process().ui().ClientOrigin(holder.containerWindow);
  return gdi::Rect{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

}  // namespace interact

namespace {

using interact::TooltipCue;
using interact::TooltipHook;

// The side of the corner square that resizes a picture seal, and the size a
// holder must exceed on both sides to offer it.
constexpr int32_t kCorner = 15;
constexpr int32_t kMinResizable = 30;

// Handles one message: OnWindowMessage builds a new Pointer each time, so what must outlast a
// message lives in h_.drag and in the master's dragScreen. LeftDown records the start rectangle
// and the press point, Move shifts the frame by the distance from that point, and LeftUp applies
// the distance to the seal. Hit tests use client coordinates, distances use screen ones.
class Pointer {
 public:
  Pointer(WebObjectImpl& holder, intptr_t lParam)
      : h_(holder), ui_(holder.process().ui()), client_(ui::PointOfParam(lParam)) {
    rect_ = holder.site() != nullptr ? holder.site()->objectRect() : gdi::Rect{};
    gdi::Point origin = ui_.ClientOrigin(holder.containerWindow);
    screen_ = {client_.x + origin.x, client_.y + origin.y};
  }

  void Move();
  void LeftDown(uintptr_t wParam, intptr_t lParam);
  void LeftUp();
  void RightUp();

 private:
  int32_t localX() const { return client_.x - rect_.left; }
  int32_t localY() const { return client_.y - rect_.top; }
  bool Inside() const {
    return localX() >= 0 && localY() >= 0 && localX() < rect_.width() && localY() < rect_.height();
  }
  // A picture seal that may be resized at its corner.
  bool Resizable() const {
    return (h_.process().options() & option::kResizeByCorner) != 0 && h_.record.isImageSeal &&
           rect_.width() > kMinResizable && rect_.height() > kMinResizable;
  }
  // Both lower bounds are strict: for a 100 by 80 seal the corner is x 86 to 99 and y 66 to 79,
  // relative to the seal.
  bool AtCorner() const {
    return localX() > rect_.width() - kCorner && localY() > rect_.height() - kCorner &&
           localX() < rect_.width() && localY() < rect_.height();
  }
  void Capture(bool on) {
    if (h_.site() == nullptr) return;
    h_.site()->SetCapture(on);
    h_.drag.captured = on;
  }
  // Keeps the shared pointer in master_, so the raw pointer returned stays valid until the next
  // call or the end of this Pointer.
  WebObjectImpl* Master() {
    master_ = h_.Master();
    return master_ ? &master_->impl() : nullptr;
  }
  // Inverts the frame at drag.current, so a second call with the same rectangle erases it. Without
  // a screen context it draws nothing.
  void DrawFrame() {
    WebObjectImpl* m = Master();
    if (m != nullptr && m->dragScreen)
      interact::DrawDragFrame(m->dragScreen->dc(), h_.drag.current);
  }
  void ReleaseScreen() {
    if (WebObjectImpl* m = Master()) m->dragScreen.reset();
  }
  // Ends a drag that page script cut short (the seal went away meanwhile).
  void Abandon() {
    // Only a plain drag has a frame on the screen, and erasing it needs the context that
    // ReleaseScreen drops next.
    if (h_.drag.dragging && !h_.drag.resizing) DrawFrame();
    ReleaseScreen();
    Capture(false);
    h_.drag.dragging = false;
    h_.drag.resizing = false;
  }

  WebObjectImpl& h_;
  ui::UiServices& ui_;
  gdi::Point client_;
  gdi::Point screen_;
  gdi::Rect rect_;
  std::shared_ptr<WebObject> master_;
};

void Pointer::Move() {
  if (h_.drag.dragging) {
    if (h_.drag.resizing) {
      ui_.SetCursor(ui::kSizeNwseCursor);
    } else {
      // Erases the frame at its old place; this must come before drag.current changes, or the old
      // frame would stay on the screen.
      DrawFrame();
      int32_t dx = screen_.x - h_.drag.press.x, dy = screen_.y - h_.drag.press.y;
      const gdi::Rect& s = h_.drag.start;
      h_.drag.current = {s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
      DrawFrame();
    }
  } else if (h_.record.isImageSeal && (h_.process().options() & option::kResizeByCorner) != 0 &&
             !h_.positionLocked) {
    if (Resizable() && AtCorner()) {
      TooltipHook(h_, TooltipCue::Hide);
      ui_.SetCursor(ui::kSizeNwseCursor);
      Capture(true);
      return;
    }
    ui_.SetCursor(ui::kSealCursor);
    // Capture keeps moves coming after the pointer leaves the seal, which is how the leaving is
    // noticed and the capture given back.
    if (!Inside() && h_.drag.captured) Capture(false);
    if (Inside() && !h_.drag.captured) Capture(true);
  } else {
    ui_.SetCursor(ui::kSealCursor);
    h_.Invalidate();
  }
  TooltipHook(h_, TooltipCue::Hover);
}

void Pointer::LeftDown(uintptr_t wParam, intptr_t lParam) {
  TooltipHook(h_, TooltipCue::Hide);
  if (h_.drag.captured) Capture(false);
  if (h_.positionLocked) {
    // The click goes to the page beneath: the holder steps aside meanwhile.
    dom::Element* div = h_.holderElement;
    // HolderGone reads this style, so a message that comes back to this holder during the click is
    // ignored.
    if (div != nullptr) div->SetStyleProperty("visibility", "hidden");
    ui_.SendWindowMessage(h_.containerWindow, ui::kWmLButtonDown, wParam, lParam);
    ui_.SendWindowMessage(h_.containerWindow, ui::kWmLButtonUp, wParam, lParam);
    // The click may have removed or hidden the seal; its div then stays hidden.
    if (div != nullptr && !h_.deleted && h_.visible != 0)
      div->SetStyleProperty("visibility", "visible");
    return;
  }
  Capture(true);
  h_.drag.dragging = true;
  h_.Fire(Event::SealMoveStart, h_.sealName);
  // A handler of the event may have removed the seal or ended the drag, so the screen context is
  // taken only after this test.
  if (interact::HolderGone(h_) || !h_.drag.dragging) {
    Abandon();
    return;
  }
  if (WebObjectImpl* m = Master()) m->dragScreen = ui_.GetScreenContext();
  // Read again, since the event's handler may have moved the seal after the constructor read it.
  rect_ = h_.site() != nullptr ? h_.site()->objectRect() : gdi::Rect{};
  h_.drag.start = h_.drag.current = interact::HolderScreenRect(h_);
  h_.drag.press = screen_;
  if (Resizable() && AtCorner()) {
    h_.drag.resizing = true;
    ui_.SetCursor(ui::kSizeNwseCursor);
  } else {
    ui_.SetCursor(ui::kSealCursor);
    DrawFrame();
  }
}

void Pointer::LeftUp() {
  if (!h_.drag.dragging) return;
  Capture(false);
  // Cleared before Move and the event, so another button-up arriving while they run finds no drag
  // to finish.
  h_.drag.dragging = false;
  const int32_t dx = screen_.x - h_.drag.press.x, dy = screen_.y - h_.drag.press.y;
  if (h_.drag.resizing) {
    h_.drag.resizing = false;
    ReleaseScreen();
    if (dx == 0 && dy == 0) return;
    if (h_.imageWidth > 0) {
      // The zoom changes by dx as a percentage of the image width: dx 50 on a width of 200 at zoom
      // 100 gives 125. The result must lie between 21 and 199 and leave both scaled sides above 30
      // (size times z over 3000), else the size is kept. 64 bits keep the products from
      // overflowing.
      const int64_t z = int64_t{dx} * 100 / h_.imageWidth + h_.zoom;
      if (z > 20 && z < 200 && int64_t{h_.imageWidth} * z > 3000 &&
          int64_t{h_.imageHeight} * z > 3000) {
        h_.zoom = static_cast<int32_t>(z);
        h_.Move(h_.posX, h_.posY, h_.imageWidth, h_.imageHeight, 12);
      }
    }
    Capture(true);
  } else {
    DrawFrame();
    ReleaseScreen();
    // A click without movement leaves the seal in place and fires no SealMoved.
    if (dx == 0 && dy == 0) return;
    h_.Move(h_.posX + dx, h_.posY + dy, 0, 0, 3);
  }
  h_.Fire(Event::SealMoved, h_.sealName);
}

void Pointer::RightUp() {
  TooltipHook(h_, TooltipCue::Hide);
  std::vector<ui::MenuItem> items = interact::SealMenuItems(h_);
  int command = ui_.TrackPopupMenu(items, screen_.x, screen_.y);
  if (command != 0) interact::RunSealCommand(h_, command);
}

// An instance without page writes with the left button on its own surface,
// holding the pointer capture while the stroke runs.
void PagelessMouse(WebObjectImpl& instance, uint32_t message, intptr_t lParam) {
  const gdi::Point at = ui::PointOfParam(lParam);
  const gdi::Rect r = instance.site()->objectRect();
  const int32_t x = at.x - r.left, y = at.y - r.top;
  switch (message) {
    case ui::kWmLButtonDown:
      instance.site()->SetCapture(true);
      PagelessPen(instance, PenEvent::Down, x, y);
      break;
    case ui::kWmMouseMove:
      PagelessPen(instance, PenEvent::Move, x, y);
      break;
    case ui::kWmLButtonUp:
      PagelessPen(instance, PenEvent::Up, x, y);
      instance.site()->SetCapture(false);
      break;
    default:
      break;
  }
}

}  // namespace

// Routes messages by the state of the instance: without a document they can only become pen
// strokes, with one they reach only a seal that has a master and is not gone. A right press just
// hides the tooltip; the menu opens on release.
void WebObjectImpl::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (site() == nullptr) return;
  if (document() == nullptr) {
    if (WritesWithoutPage(*this)) PagelessMouse(*this, message, lParam);
    return;
  }
  if (!isHolder() || IsMaster() || !Master()) return;
  if (interact::HolderGone(*this)) return;
  Pointer pointer(*this, lParam);
  switch (message) {
    case ui::kWmMouseMove:
      pointer.Move();
      break;
    case ui::kWmLButtonDown:
      pointer.LeftDown(wParam, lParam);
      break;
    case ui::kWmLButtonUp:
      pointer.LeftUp();
      break;
    case ui::kWmRButtonDown:
      interact::TooltipHook(*this, interact::TooltipCue::Hide);
      break;
    case ui::kWmRButtonUp:
      pointer.RightUp();
      break;
    default:
      break;
  }
}

}  // namespace velumar::control
