// The user-interface services as real GTK 4 windows on the desktop: message
// boxes, the generic dialog, popup menus, cursors, timers on the GLib main
// loop, the open-file dialog, the desktop's viewer and tooltip windows.
//
// Texts arrive ANSI (the process code page) and are turned into UTF-8 here,
// once. Every call happens on the thread that owns the GLib main context
// (the thread that opened the display); a modal call (a message box, a
// dialog, a menu, the open-file dialog) runs that context until its window
// closes, so timers and other windows keep working meanwhile.
//
// This header needs no GTK header: programs that are not GTK code include it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::desktop {

class GtkUi final : public ui::UiServices {
 public:
  // Opens the desktop's display (X11 or Wayland); nothing when none is
  // reachable. `ansi` converts the control's texts and outlives the object.
  static std::unique_ptr<GtkUi> Open(const text::AnsiCodec& ansi);
  ~GtkUi() override;
  GtkUi(const GtkUi&) = delete;
  GtkUi& operator=(const GtkUi&) = delete;

  // The page window (the control's container window): white, `width` x
  // `height` at most the screen's work area, titled `title` (UTF-8). Its
  // handle is what dialogs name as their owner window.
  intptr_t OpenPageWindow(const std::string& title, int32_t width, int32_t height);
  // What the page window shows: the page's picture, drawn as it is stored
  // (24-bit bottom-up rows, turned top-down).
  void SetPagePicture(const gdi::Surface& picture);
  // Pointer input over the page window, as window messages in its client
  // coordinates.
  std::function<void(uint32_t message, uintptr_t wParam, gdi::Point client)> onPagePointer;
  // Called once when the page window is closed by the user.
  std::function<void()> onPageClosed;

  // Runs the main context once: handles what is ready, waiting at most
  // `timeoutMilliseconds` for something to happen (negative: no limit).
  void Iterate(int timeoutMilliseconds);
  // True once the display went away: every modal call answers Cancel (or
  // nothing) at once from then on, and the program should end.
  bool displayLost() const;
  // Timers armed through SetTimer that are still pending (idle timers do
  // not count).
  size_t pendingTimers() const;

  ui::Answer ShowMessage(const ui::MessageBoxRequest& request) override;
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override;
  int TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) override;
  void SetCursor(int cursorId) override;
  uint32_t SetTimer(uint32_t milliseconds, ui::TimerCallback callback) override;
  uint32_t SetIdleTimer(uint32_t milliseconds, ui::TimerCallback callback) override;
  void KillTimer(uint32_t id) override;
  gdi::Point CursorPosition() override;
  gdi::Point ClientOrigin(intptr_t window) override;
  std::vector<gdi::Rect> Monitors() override;
  std::optional<std::string> OpenFile(const ui::OpenFileRequest& request) override;
  bool OpenWithViewer(const std::string& path) override;
  intptr_t CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) override;
  void ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) override;
  void HideTipWindow(intptr_t tip) override;
  void DestroyTipWindow(intptr_t tip) override;
  // The screen's pixels and the pointer where the display lets a program
  // read and move them (an X display); none and false elsewhere.
  std::optional<gdi::Surface> CaptureScreen(const gdi::Rect& rect) override;
  bool MovePointer(int32_t x, int32_t y) override;
  // The page window's client rectangle on the screen.
  std::optional<gdi::Rect> ContainerRect(intptr_t window) override;
  std::optional<gdi::ColorRef> ChooseColour(gdi::ColorRef initial, intptr_t owner) override;
  bool RunHandwritingWindow(const ui::HandwritingWindowSpec& spec,
                            ui::HandwritingWindow& window) override;

  struct State;  // GTK objects; platform/linux/gtk_internal.h

 private:
  explicit GtkUi(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velumar::desktop
