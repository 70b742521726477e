// Inside the desktop's GTK code: the state behind GtkUi, the nested main
// loops, signal handlers as C++ functions, and the placement of windows at
// screen coordinates that GTK 4 itself cannot do.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/linux/gtk_ui.h"
#include "platform/text/ansi.h"

namespace velumar::desktop {

// A GTK signal handler as a C++ function; the handler never lets an
// exception out into GTK (it answers the result type's zero instead).
template <typename R, typename... Args>
struct SignalClosure {
  std::function<R(Args...)> f;
  static R Call(Args... args, gpointer data) noexcept {
    try {
      return static_cast<SignalClosure*>(data)->f(args...);
    } catch (...) {
      return R();
    }
  }
  static void Free(gpointer data, GClosure*) noexcept { delete static_cast<SignalClosure*>(data); }
};

template <typename R, typename... Args>
gulong On(gpointer instance, const char* signal,
          std::type_identity_t<std::function<R(Args...)>> f) {
  auto* closure = new SignalClosure<R, Args...>{std::move(f)};
  return g_signal_connect_data(instance, signal, G_CALLBACK((&SignalClosure<R, Args...>::Call)),
                               closure, &SignalClosure<R, Args...>::Free, GConnectFlags(0));
}

// What GTK 4 cannot do on its own: windows at screen coordinates, where a
// window is, keeping one above the others, the pointer, the monitors. The
// X11 form goes through the surface's X window; where there is none (Wayland)
// the calls answer as the desktop allows (nothing moves, the origin is
// unknown).
class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;
  // Moves a realized window so its client area starts at a screen point.
  virtual bool MoveTo(GtkWindow* window, int32_t x, int32_t y) = 0;
  // Where a realized window's client area starts on the screen.
  virtual std::optional<gdi::Point> ClientOrigin(GtkWindow* window) = 0;
  virtual void KeepAbove(GtkWindow* window) = 0;
  virtual std::optional<gdi::Point> PointerPosition() = 0;
};

// The placement of the display GTK opened: X11's when it is an X display.
std::unique_ptr<WindowPlacement> PlacementFor(GdkDisplay* display);

// Installs the handlers that turn a lost X connection into `onLost` instead
// of the process's end; false when the display is not an X display.
bool WatchDisplayLoss(GdkDisplay* display, std::function<void()> onLost);

struct GtkUi::State {
  explicit State(const text::AnsiCodec& codec) : ansi(codec) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const text::AnsiCodec& ansi;
  GdkDisplay* display = nullptr;
  std::unique_ptr<WindowPlacement> placement;
  bool lost = false;

  GtkWindow* page = nullptr;
  GtkPicture* pagePicture = nullptr;
  intptr_t pageHandle = 0;
  // Modal windows open now, the innermost last.
  std::vector<GtkWindow*> modal;

  struct Timer {
    guint source = 0;
    ui::TimerCallback callback;
    bool idle = false;
  };
  std::map<uint32_t, Timer> timers;
  uint32_t nextTimer = 1;

  struct Tip {
    GtkWindow* window = nullptr;
    GtkPicture* picture = nullptr;
    ui::TipPointerHandler onPointer;
  };
  std::map<intptr_t, Tip> tips;
  intptr_t nextTip = 0x30010;

  // The handwriting window open now (there is one at a time): the owner of
  // the dialogs it opens and the widget its cursors are set on.
  GtkWindow* handwriting = nullptr;
  GtkWidget* handwritingCanvas = nullptr;
  intptr_t handwritingHandle = 0;
  intptr_t nextHandwritingHandle = 0x50010;

  std::string Utf8(std::string_view ansiText) const { return ansi.ToUtf8(ansiText); }
  // Runs the main context until `done` or until the display is lost.
  void RunUntil(const bool& done);
  // The window a request names as its owner: the page window for any
  // control window, the innermost open dialog for Owner::Dialog.
  GtkWindow* OwnerWindow(intptr_t handle) const;
  GtkWindow* InnermostModal() const { return modal.empty() ? page : modal.back(); }
  // A top-level window that belongs to the run: transient for `owner`,
  // modal when asked, destroyed by the caller.
  GtkWindow* NewWindow(const std::string& utf8Title, GtkWindow* owner, bool modalWindow);
  void Present(GtkWindow* window, bool topmost);
  // Closes a window made by NewWindow (nothing once the display is gone).
  void Close(GtkWindow* window);
};

// A password entry that never gives GTK its text: GTK, and the accessibility
// tree through it, see one bullet per typed character; no peek icon, no
// copying out. Its typed UTF-8 text, and clearing it.
GtkWidget* NewSecretEntry();
std::string_view SecretEntryText(GtkWidget* entry);
void ClearSecretEntry(GtkWidget* entry);

// The project's 24-bit bottom-up picture as a texture, rows turned top-down.
GdkTexture* TextureOf(const gdi::Surface& surface);

}  // namespace velumar::desktop
