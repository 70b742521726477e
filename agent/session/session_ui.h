// The UI a page session's controls see: the agent's desktop UI (or scripted
// user), with what belongs to the page window answered by the session: where
// the page's client area lies on the screen, where the pointer is, the
// cursor the control sets, messages a control sends to the page window, and
// timers that end with the session.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

#include "platform/ui/ui.h"

namespace velumar::agent::session {

class SessionUi final : public ui::UiServices {
 public:
  explicit SessionUi(ui::UiServices& inner);
  ~SessionUi() override;  // kills the session's pending timers

  // The page window's handles are those the session gives its controls.
  void SetPageWindow(intptr_t window) { pageWindow_ = window; }
  void SetClientOrigin(gdi::Point origin) { origin_ = origin; }
  void SetCursorPosition(gdi::Point screen) { cursorPosition_ = screen; }
  // The cursor set since the last TakeCursor (nothing when none was set).
  std::optional<int> TakeCursor();

  // A message a control sent to the page window (lParam in its client coordinates).
  std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)> onPageWindowMessage;
  // Runs after each timer callback of the session, for what it raised.
  std::function<void()> afterTimer;

  ui::Answer ShowMessage(const ui::MessageBoxRequest& request) override;
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override;
  int TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) override;
  void SetCursor(int cursorId) override;
  uint32_t SetTimer(uint32_t milliseconds, ui::TimerCallback callback) override;
  void KillTimer(uint32_t id) override;
  std::vector<ui::ChildWindow> ChildWindows(intptr_t parent) override;
  gdi::Point CursorPosition() override { return cursorPosition_; }
  gdi::Point ClientOrigin(intptr_t window) override;
  std::unique_ptr<ui::ScreenContext> GetScreenContext() override;
  bool OpenWithViewer(const std::string& path) override;
  std::optional<std::string> OpenFile(const ui::OpenFileRequest& request) override;
  void SendWindowMessage(intptr_t window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override;
  uint32_t SetIdleTimer(uint32_t milliseconds, ui::TimerCallback callback) override;
  std::vector<gdi::Rect> Monitors() override;
  intptr_t CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) override;
  void ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) override;
  void HideTipWindow(intptr_t tip) override;
  void DestroyTipWindow(intptr_t tip) override;

 private:
  ui::TimerCallback Wrap(ui::TimerCallback callback, std::shared_ptr<uint32_t> id);

  ui::UiServices& inner_;
  intptr_t pageWindow_ = 0;
  gdi::Point origin_{};
  gdi::Point cursorPosition_{};
  std::optional<int> cursor_;
  std::unordered_set<uint32_t> timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velumar::agent::session
