// The display under GTK: placing windows at screen coordinates through their
// X windows, and surviving the loss of the X connection.
#include <cstdio>
#include <utility>

#include "platform/linux/gtk_internal.h"
#include "platform/linux/x11_screen.h"

// Xlib's macros (None, Success...) come last, after every header of ours.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace velumar::desktop {
namespace {

// Where no X window exists (Wayland): nothing moves, nothing is known.
class NoPlacement final : public WindowPlacement {
 public:
  bool MoveTo(GtkWindow*, int32_t, int32_t) override { return false; }
  std::optional<gdi::Point> ClientOrigin(GtkWindow*) override { return std::nullopt; }
  void KeepAbove(GtkWindow*) override {}
  std::optional<gdi::Point> PointerPosition() override { return std::nullopt; }
};

class X11Placement final : public WindowPlacement {
 public:
  explicit X11Placement(GdkDisplay* display) : display_(display) {}
  bool MoveTo(GtkWindow* window, int32_t x, int32_t y) override {
    return x11::MoveTo(window, x, y);
  }
  std::optional<gdi::Point> ClientOrigin(GtkWindow* window) override {
    return x11::ClientOrigin(window);
  }
  void KeepAbove(GtkWindow* window) override { x11::KeepAbove(window); }
  std::optional<gdi::Point> PointerPosition() override { return x11::PointerPosition(display_); }

 private:
  GdkDisplay* display_;
};

// The one process-wide hook of Xlib's I/O error handling.
std::function<void()>* g_onLost = nullptr;

int IgnoreIoError(Display*) noexcept { return 0; }

void DisplayGone(Display*, void*) noexcept {
  // Xlib returns to its caller instead of ending the process; every later
  // request on the connection fails at once.
  if (g_onLost != nullptr && *g_onLost) (*g_onLost)();
}

}  // namespace

std::unique_ptr<WindowPlacement> PlacementFor(GdkDisplay* display) {
  if (display != nullptr && x11::IsX11(display)) return std::make_unique<X11Placement>(display);
  return std::make_unique<NoPlacement>();
}

bool WatchDisplayLoss(GdkDisplay* display, std::function<void()> onLost) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  delete g_onLost;
  g_onLost = new std::function<void()>(std::move(onLost));
  // GTK's own handler ends the process; this one lets the modal loops end.
  XSetIOErrorHandler(&IgnoreIoError);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), &DisplayGone, nullptr);
  return true;
}

}  // namespace velumar::desktop
