// The display under GTK: placing windows at screen coordinates through their
// X windows, and surviving the loss of the X connection.
#include <cstdio>
#include <utility>

#include "platform/linux/gtk_internal.h"

// Xlib's macros (None, Success...) come last, after every header of ours.
#include <X11/Xatom.h>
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
  explicit X11Placement(GdkDisplay* display)
      : display_(display), x_(gdk_x11_display_get_xdisplay(display)) {}

  bool MoveTo(GtkWindow* window, int32_t x, int32_t y) override {
    Window w = XidOf(window);
    if (w == 0) return false;
    XMoveWindow(x_, w, x, y);
    XFlush(x_);
    return true;
  }

  std::optional<gdi::Point> ClientOrigin(GtkWindow* window) override {
    Window w = XidOf(window);
    if (w == 0) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child))
      return std::nullopt;
    // The client area starts below GTK's own decorations, if it drew any.
    GtkWidget* content = gtk_window_get_child(window);
    if (content != nullptr) {
      graphene_point_t at;
      graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
      if (gtk_widget_compute_point(content, GTK_WIDGET(window), &zero, &at)) {
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
        x += static_cast<int>(at.x + sx);
        y += static_cast<int>(at.y + sy);
      }
    }
    return gdi::Point{x, y};
  }

  void KeepAbove(GtkWindow* window) override {
    Window w = XidOf(window);
    if (w == 0) return;
    // Asks the window manager (_NET_WM_STATE_ADD of _NET_WM_STATE_ABOVE) and
    // raises the window for a desktop without one.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(x_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(x_, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[3] = 1;
    XSendEvent(x_, DefaultRootWindow(x_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(x_, w);
    XFlush(x_);
  }

  std::optional<gdi::Point> PointerPosition() override {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask))
      return std::nullopt;
    return gdi::Point{rx, ry};
  }

 private:
  Window XidOf(GtkWindow* window) const {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return 0;
    return gdk_x11_surface_get_xid(surface);
  }

  GdkDisplay* display_;
  Display* x_;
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
  if (display != nullptr && GDK_IS_X11_DISPLAY(display))
    return std::make_unique<X11Placement>(display);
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
