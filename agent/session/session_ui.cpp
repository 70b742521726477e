/*
 * Passes a page session's UI calls through to a shared inner UI, but answers from its own state
 * what concerns the page window. The host sets the page handle, origin and pointer position first,
 * and later collects the cursor the control chose. Timers run on the inner UI but are wrapped and
 * recorded by id here, so none of their callbacks reaches a session that has been destroyed.
 */
#include "agent/session/session_ui.h"

#include <utility>

namespace velumar::agent::session {

SessionUi::SessionUi(ui::UiServices& inner) : inner_(inner) {}

// The flag is cleared before the timers are killed. A callback that is running now holds its own
// reference to the flag, so it can still read false once this object is gone.
SessionUi::~SessionUi() {
  *alive_ = false;
  for (uint32_t id : timers_) inner_.KillTimer(id);
}

std::optional<int> SessionUi::TakeCursor() { return std::exchange(cursor_, std::nullopt); }

ui::Answer SessionUi::ShowMessage(const ui::MessageBoxRequest& request) {
  return inner_.ShowMessage(request);
}

ui::DialogResult SessionUi::RunDialog(const ui::DialogRequest& request,
                                      const ui::DialogHandler& onAccept) {
  return inner_.RunDialog(request, onAccept);
}

int SessionUi::TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) {
  return inner_.TrackPopupMenu(items, x, y);
}

void SessionUi::SetCursor(int cursorId) {
  cursor_ = cursorId;
  inner_.SetCursor(cursorId);
}

// The id is shared because the wrapper is built before the inner UI has assigned one. The setter
// fills it in afterwards.
ui::TimerCallback SessionUi::Wrap(ui::TimerCallback callback, std::shared_ptr<uint32_t> id) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, id, callback = std::move(callback)] {
    auto live = alive.lock();
    if (!live || !*live) return;
    timers_.erase(*id);  // one-shot: it is no longer pending
    if (callback) callback();
    // The callback may have destroyed this object, so the flag is checked again before any member
    // is touched.
    if (*live && afterTimer) afterTimer();
  };
}

uint32_t SessionUi::SetTimer(uint32_t milliseconds, ui::TimerCallback callback) {
  auto id = std::make_shared<uint32_t>(0);
  *id = inner_.SetTimer(milliseconds, Wrap(std::move(callback), id));
  // Zero means no timer was started, so there is nothing to kill later.
  if (*id != 0) timers_.insert(*id);
  return *id;
}

uint32_t SessionUi::SetIdleTimer(uint32_t milliseconds, ui::TimerCallback callback) {
  auto id = std::make_shared<uint32_t>(0);
  *id = inner_.SetIdleTimer(milliseconds, Wrap(std::move(callback), id));
  if (*id != 0) timers_.insert(*id);
  return *id;
}

void SessionUi::KillTimer(uint32_t id) {
  timers_.erase(id);
  inner_.KillTimer(id);
}

std::vector<ui::ChildWindow> SessionUi::ChildWindows(intptr_t parent) {
  return inner_.ChildWindows(parent);
}

gdi::Point SessionUi::ClientOrigin(intptr_t window) {
  if (window == 0 || window == pageWindow_) return origin_;
  return inner_.ClientOrigin(window);
}

std::unique_ptr<ui::ScreenContext> SessionUi::GetScreenContext() {
  return inner_.GetScreenContext();
}

bool SessionUi::OpenWithViewer(const std::string& path) { return inner_.OpenWithViewer(path); }

std::optional<std::string> SessionUi::OpenFile(const ui::OpenFileRequest& request) {
  return inner_.OpenFile(request);
}

void SessionUi::SendWindowMessage(intptr_t window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  // Without a handler, even page window messages go to the inner UI.
  if (window == pageWindow_ && onPageWindowMessage) {
    onPageWindowMessage(message, wParam, lParam);
    return;
  }
  inner_.SendWindowMessage(window, message, wParam, lParam);
}

std::vector<gdi::Rect> SessionUi::Monitors() { return inner_.Monitors(); }

intptr_t SessionUi::CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) {
  return inner_.CreateTipWindow(owner, std::move(onPointer));
}

void SessionUi::ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) {
  inner_.ShowTipWindow(tip, show);
}

void SessionUi::HideTipWindow(intptr_t tip) { inner_.HideTipWindow(tip); }

void SessionUi::DestroyTipWindow(intptr_t tip) { inner_.DestroyTipWindow(tip); }

}  // namespace velumar::agent::session
