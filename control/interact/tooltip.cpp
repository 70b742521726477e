/*
 * Shows and hides the balloon over a seal. A hook cue either hides the tip or arms it with a text
 * and a screen point; the show timer then builds the balloon, and a self-renewing check timer
 * takes it down once the pointer is off the seal. Pointer and key messages that reach the balloon
 * window can hide it too, and mouse buttons are passed on to the container. Hiding puts everything
 * back to the idle state, which arming requires.
 */
#include "control/interact/tooltip.h"

#include "control/interact/interact.h"
#include "control/seal_info.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"

namespace velumar::control::interact {

namespace {

// Left and top edges count as inside, right and bottom do not, so a rectangle of zero width holds
// no point.
bool Inside(const gdi::Rect& r, gdi::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

std::unique_ptr<MarkupTip> MarkupTip::Create(WebObjectImpl& owner) {
  std::unique_ptr<MarkupTip> tip(new MarkupTip(owner));
  MarkupTip* self = tip.get();
  // The callback keeps a raw pointer to the tip, which stays valid when the unique_ptr moves
  // because the object itself stays on the heap.
  tip->window_ = owner.process().ui().CreateTipWindow(
      owner.containerWindow, [self](uint32_t message, uintptr_t wParam, gdi::Point client) {
        self->OnPointer(message, wParam, client);
      });
  if (tip->window_ == 0) return nullptr;
  return tip;
}

MarkupTip::~MarkupTip() {
  KillTimers();
  owner_.process().ui().DestroyTipWindow(window_);
}

void MarkupTip::KillTimers() {
  ui::UiServices& ui = owner_.process().ui();
  for (uint32_t* id : {&unusedTimer_, &showTimer_, &checkTimer_}) {
    if (*id != 0) ui.KillTimer(*id);
    *id = 0;
  }
}

bool MarkupTip::IsOverSeal(gdi::Point screen) const {
  WebObjectImpl& h = owner_;
  return !HolderGone(h) && Inside(HolderScreenRect(h), screen);
}

void MarkupTip::Arm(const std::string& text, gdi::Point anchor) {
  if (armed_ || shown_) return;
  text_ = text;
  anchor_ = anchor;
  armed_ = true;
  showTimer_ = owner_.process().ui().SetTimer(kShowDelayMs, [this] {
    // The id is cleared before the handler runs, so a Hide from there does not kill a timer that
    // has already fired.
    showTimer_ = 0;
    OnShowTimer();
  });
}

void MarkupTip::Hide() {
  KillTimers();
  if (shown_) owner_.process().ui().HideTipWindow(window_);
  armed_ = false;
  shown_ = false;
}

void MarkupTip::OnShowTimer() {
  ui::UiServices& ui = owner_.process().ui();
  // The pointer may have left during the delay, as no check timer runs while the tip is only
  // armed.
  if (!IsOverSeal(ui.CursorPosition())) {
    Hide();
    return;
  }
  const TipColours& c = owner_.process().tipColours;
  const tooltip::BalloonColours colours{static_cast<gdi::ColorRef>(c.leftBackground) & 0xFFFFFF,
                                        static_cast<gdi::ColorRef>(c.rightBackground) & 0xFFFFFF};
  std::optional<tooltip::Balloon> b =
      tooltip::MakeBalloon(text_, anchor_, tooltip::MonitorFor(anchor_, ui.Monitors()), colours);
  if (!b) {
    Hide();
    return;
  }
  // OnPointer adds this corner to client coordinates: with the balloon at (400, 300), client (12,
  // 8) is screen (412, 308).
  shownAt_ = {b->placement.rect.left, b->placement.rect.top};
  ui.ShowTipWindow(
      window_, ui::TipWindowShow{shownAt_, &b->picture, &b->shape, b->placement.direction, text_});
  armed_ = false;
  shown_ = true;
  checkTimer_ = ui.SetIdleTimer(kCheckMs, [this] {
    checkTimer_ = 0;
    OnCheckTimer();
  });
}

void MarkupTip::OnCheckTimer() {
  ui::UiServices& ui = owner_.process().ui();
  if (owner_.containerWindow == 0) return;
  if (!IsOverSeal(ui.CursorPosition())) {
    Hide();
    return;
  }
  checkTimer_ = ui.SetIdleTimer(kCheckMs, [this] {
    checkTimer_ = 0;
    OnCheckTimer();
  });
}

void MarkupTip::OnPointer(uint32_t message, uintptr_t wParam, gdi::Point client) {
  ui::UiServices& ui = owner_.process().ui();
  const gdi::Point screen{shownAt_.x + client.x, shownAt_.y + client.y};
  if (message == ui::kWmMouseMove) {
    if (!IsOverSeal(screen)) Hide();
    return;
  }
  if (message >= ui::kWmLButtonDown && message <= ui::kWmMButtonDblClk) {
    // A click on the balloon acts on the seal below.
    const gdi::Point origin = ui.ClientOrigin(owner_.containerWindow);
    // Read before Hide, so that the send needs none of this object's members.
    const intptr_t container = owner_.containerWindow;
    Hide();
    ui.SendWindowMessage(container, message, wParam,
                         ui::PointParam(screen.x - origin.x, screen.y - origin.y));
    return;
  }
  if (message == ui::kWmKeyDown || message == ui::kWmSysKeyDown) Hide();
}

void CreateTooltip(WebObjectImpl& holder) {
  if (holder.tooltip || (holder.process().options() & option::kNoTooltips) != 0) return;
  holder.tooltip = MarkupTip::Create(holder);
}

void TooltipHook(WebObjectImpl& holder, TooltipCue cue) {
  if (!holder.tooltip) return;
  if (cue == TooltipCue::Hide) {
    holder.tooltip->Hide();
    return;
  }
  MarkupTip& tip = *holder.tooltip;
  if (tip.armed() || tip.shown()) return;
  const gdi::Rect r = HolderScreenRect(holder);
  tip.Arm(BuildSealInfoText(holder), gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

}  // namespace velumar::control::interact
