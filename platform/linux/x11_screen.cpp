// The screen services over the X window of a GTK surface.
#include "platform/linux/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace velumar::desktop::x11 {
namespace {

struct XFreeDeleter {
  void operator()(void* p) const noexcept {
    if (p != nullptr) XFree(p);
  }
};
// XDestroyImage frees the pixel data along with the structure, which plain XFree would not.
struct XImageDeleter {
  void operator()(XImage* image) const noexcept {
    if (image != nullptr) XDestroyImage(image);
  }
};

// A realized widget's X connection and the X window of its surface.
struct XTarget {
  // All borrowed: they hold only while the widget stays realized, so a target is looked up anew
  // for each operation.
  GdkDisplay* gdk = nullptr;
  Display* display = nullptr;
  Window window = 0;
  GdkSurface* surface = nullptr;
};

// Empty for a widget outside a window, one not yet realized, or one on another backend such as
// Wayland. The surface type is checked before the X11 calls, which are valid on X11 surfaces only.
std::optional<XTarget> TargetOf(GtkWidget* widget) {
  if (widget == nullptr) return std::nullopt;
  GtkNative* native = gtk_widget_get_native(widget);
  if (native == nullptr) return std::nullopt;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  GdkDisplay* gdk = gdk_surface_get_display(surface);
  Window window = gdk_x11_surface_get_xid(surface);
  if (window == 0) return std::nullopt;
  return XTarget{gdk, gdk_x11_display_get_xdisplay(gdk), window, surface};
}

// Where a widget's top-left corner is inside its surface, in X pixels.
std::optional<gdi::Point> OffsetInSurface(GtkWidget* widget, GdkSurface* surface) {
  GtkNative* native = gtk_widget_get_native(widget);
  double sx = 0, sy = 0;
  // The native widget need not start at the surface's corner: client-side shadows and borders lie
  // around it, and this transform gives that distance.
  gtk_native_get_surface_transform(native, &sx, &sy);
  graphene_point_t zero{0.0f, 0.0f};
  graphene_point_t at = zero;
  if (widget != GTK_WIDGET(native) &&
      !gtk_widget_compute_point(widget, GTK_WIDGET(native), &zero, &at))
    return std::nullopt;
  const int scale = gdk_surface_get_scale_factor(surface);
  // GTK measures in logical units and X in device pixels. With a transform of 12, a widget at 20
  // and scale 2, the result is (12 + 20) * 2 = 64.
  return gdi::Point{static_cast<int32_t>(std::lround((sx + at.x) * scale)),
                    static_cast<int32_t>(std::lround((sy + at.y) * scale))};
}

// The content below the title bar, or the window itself when it has no child. Moving, shaping and
// origin all use this same widget, so their coordinates agree.
GtkWidget* ClientOf(GtkWindow* window) {
  GtkWidget* child = gtk_window_get_child(window);
  return child != nullptr ? child : GTK_WIDGET(window);
}

Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

gdi::Rect Intersect(const gdi::Rect& a, const gdi::Rect& b) {
  gdi::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Disjoint rectangles cross over: 0..10 and 20..30 give left 20 and right 10. They are returned
  // as a plain zero rectangle.
  if (r.empty()) return {};
  return r;
}

// One colour channel of an X pixel, scaled to 8 bits.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  // A visual without colour masks has no channel to extract, and the shift below needs a mask bit
  // to find.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  const unsigned long top = (1UL << bits) - 1;
  // Narrow channels are stretched with rounding so that full intensity reaches 255. For 5 bits top
  // is 31: 31 gives 255, and 16 gives (4080 + 15) / 31 = 132.
  return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

// Copies the screen's pixels of `area` (inside the root window) into `out`,
// whose top-left is the screen point `origin`.
bool CopyRoot(GdkDisplay* gdk, const gdi::Rect& area, gdi::Point origin, gdi::Surface& out) {
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  // XGetImage raises an X error when the area is not fully available, and an untrapped one would
  // end the program. The null image is enough to report failure, so the error code is ignored.
  gdk_x11_display_error_trap_push(gdk);
  std::unique_ptr<XImage, XImageDeleter> image(XGetImage(
      display, DefaultRootWindow(display), area.left, area.top, static_cast<unsigned>(area.width()),
      static_cast<unsigned>(area.height()), AllPlanes, ZPixmap));
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!image) return false;
  const auto w = static_cast<int32_t>(area.width());
  const auto h = static_cast<int32_t>(area.height());
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = out.RowFromTop(area.top - origin.y + y);
    for (int32_t x = 0; x < w; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      // Three bytes a pixel, placed relative to the capture's corner: with origin x 100, a monitor
      // starting at 1920 begins at byte (1920 - 100) * 3 = 5460. The area must lie inside the
      // capture, as nothing is checked here.
      uint8_t* p = row + static_cast<size_t>(area.left - origin.x + x) * 3;
      // Stored in the order blue, green, red.
      p[0] = Channel(pixel, image->blue_mask);
      p[1] = Channel(pixel, image->green_mask);
      p[2] = Channel(pixel, image->red_mask);
    }
  }
  return true;
}

}  // namespace

bool IsX11(GdkDisplay* display) { return display != nullptr && GDK_IS_X11_DISPLAY(display); }

std::optional<gdi::Point> WidgetOrigin(GtkWidget* widget) {
  auto target = TargetOf(widget);
  if (!target) return std::nullopt;
  auto offset = OffsetInSurface(widget, target->surface);
  if (!offset) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  gdk_x11_display_error_trap_push(target->gdk);
  // Lets the server work out the position, so frames added by a window manager are accounted for.
  // It returns false when the two windows are on different screens.
  const Bool same =
      XTranslateCoordinates(target->display, target->window, DefaultRootWindow(target->display),
                            offset->x, offset->y, &x, &y, &child);
  // Unlike the ignoring variant, this pop waits for the server, so an error from a window that has
  // just gone is seen here.
  const int error = gdk_x11_display_error_trap_pop(target->gdk);
  if (!same || error != 0) return std::nullopt;
  return gdi::Point{x, y};
}

std::optional<gdi::Point> ClientOrigin(GtkWindow* window) {
  return window != nullptr ? WidgetOrigin(ClientOf(window)) : std::nullopt;
}

// x and y say where the client's corner should land, so the offset is taken off to place the
// surface. True means the request was sent, not that the window manager honoured it.
bool MoveTo(GtkWindow* window, int32_t x, int32_t y) {
  if (window == nullptr) return false;
  GtkWidget* client = ClientOf(window);
  auto target = TargetOf(client);
  if (!target) return false;
  auto offset = OffsetInSurface(client, target->surface);
  if (!offset) return false;
  // Tell a window manager that the position is the program's choice.
  XSizeHints hints{};
  long supplied = 0;
  // Read first so that hints already set, such as size limits, survive the write below.
  XGetWMNormalHints(target->display, target->window, &hints, &supplied);
  hints.flags |= USPosition | PPosition;
  // With the client at 26 inside its surface, asking for x 100 puts the window at 74.
  hints.x = x - offset->x;
  hints.y = y - offset->y;
  XSetWMNormalHints(target->display, target->window, &hints);
  XMoveWindow(target->display, target->window, x - offset->x, y - offset->y);
  // Xlib buffers requests; without a flush the move could wait until the next one is sent.
  XFlush(target->display);
  return true;
}

bool KeepAbove(GtkWindow* window) {
  auto target = TargetOf(window != nullptr ? GTK_WIDGET(window) : nullptr);
  if (!target) return false;
  Display* display = target->display;
  const Atom state = AtomNamed(display, "_NET_WM_STATE");
  const Atom above = AtomNamed(display, "_NET_WM_STATE_ABOVE");
  // A window manager owns the state of a mapped window and expects a request through the root
  // window. Before mapping, the property is set directly, and appending keeps states already
  // listed.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    // Read by the window manager when the window is mapped.
    XChangeProperty(display, target->window, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&above), 1);
  } else {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target->window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = static_cast<long>(above);
    event.xclient.data.l[3] = 1;  // from an application
    // These masks deliver the message to the window manager, which selects for them on the root
    // window.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XRaiseWindow(display, target->window);
  XFlush(display);
  return true;
}

bool WarpPointer(GdkDisplay* display, int32_t x, int32_t y) {
  if (!IsX11(display)) return false;
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  // With no source window and the root as destination, x and y are absolute screen positions and
  // the move is unconditional.
  XWarpPointer(x11, None, DefaultRootWindow(x11), 0, 0, 0, 0, x, y);
  XFlush(x11);
  return true;
}

std::optional<gdi::Point> PointerPosition(GdkDisplay* display) {
  if (!IsX11(display)) return std::nullopt;
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  // False means the pointer is on another X screen, where the coordinates would have no meaning
  // for this root.
  if (!XQueryPointer(x11, DefaultRootWindow(x11), &root, &child, &rootX, &rootY, &winX, &winY,
                     &mask))
    return std::nullopt;
  return gdi::Point{rootX, rootY};
}

std::optional<gdi::Surface> CaptureScreen(GdkDisplay* display, const gdi::Rect& rect) {
  if (!IsX11(display) || rect.empty()) return std::nullopt;
  // Surface sizes are 32-bit, so larger ones are refused before the casts below could cut them.
  if (rect.width() > INT32_MAX || rect.height() > INT32_MAX) return std::nullopt;
  // Starts white, so parts of rect that no monitor covers stay white in the result.
  auto out = gdi::Surface::Create(static_cast<int32_t>(rect.width()),
                                  static_cast<int32_t>(rect.height()), gdi::kWhite);
  if (!out) return std::nullopt;
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  // XGetImage fails for the whole area if any of it lies outside the root window, so each piece is
  // clipped to this.
  const gdi::Rect root{0, 0, DisplayWidth(x11, DefaultScreen(x11)),
                       DisplayHeight(x11, DefaultScreen(x11))};
  // The screen's pixels that lie on a monitor; what overlaps of two
  // monitors is read twice, the same pixels both times.
  for (const gdi::Rect& monitor : Monitors(display)) {
    const gdi::Rect area = Intersect(Intersect(rect, monitor), root);
    if (area.empty()) continue;
    // One failed piece discards the whole capture rather than returning it partly filled.
    if (!CopyRoot(display, area, {rect.left, rect.top}, *out)) return std::nullopt;
  }
  return out;
}

// The primary monitor comes first and the others keep GDK's order. The list is never empty:
// without a display or a usable monitor it holds one 1280 by 1024 rectangle.
std::vector<gdi::Rect> Monitors(GdkDisplay* display) {
  std::vector<gdi::Rect> monitors;
  if (display == nullptr) return {gdi::Rect{0, 0, 1280, 1024}};
  GListModel* list = gdk_display_get_monitors(display);
  GdkMonitor* primary = IsX11(display) ? gdk_x11_display_get_primary_monitor(display) : nullptr;
  const guint count = list != nullptr ? g_list_model_get_n_items(list) : 0;
  for (guint i = 0; i < count; ++i) {
    // The list model returns a new reference, which is released at the end of the iteration;
    // primary is only compared by address.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
    if (monitor == nullptr) continue;
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const gdi::Rect r{g.x, g.y, g.x + g.width, g.y + g.height};
    if (!r.empty()) {
      if (monitor == primary)
        monitors.insert(monitors.begin(), r);
      else
        monitors.push_back(r);
    }
    g_object_unref(monitor);
  }
  if (monitors.empty()) monitors.push_back(gdi::Rect{0, 0, 1280, 1024});
  return monitors;
}

// Black pixels of the mask are cut away and all others kept. One mask pixel is one X pixel,
// counted from the client's corner.
bool SetShape(GtkWindow* window, const gdi::Surface& mask) {
  if (window == nullptr) return false;
  GtkWidget* client = ClientOf(window);
  auto target = TargetOf(client);
  if (!target) return false;
  int eventBase = 0, errorBase = 0;
  if (!XShapeQueryExtension(target->display, &eventBase, &errorBase)) return false;
  auto offset = OffsetInSurface(client, target->surface);
  if (!offset) return false;
  // Runs of kept pixels, row by row: bands in y, sorted in x.
  std::vector<XRectangle> runs;
  for (int32_t y = 0; y < mask.height(); ++y) {
    int32_t x = 0;
    while (x < mask.width()) {
      while (x < mask.width() && mask.Pixel(x, y) == gdi::kBlack) ++x;
      // A row of two black, three white and one black pixel gives one run at 2 of width 3.
      // Trailing black leaves x equal to start, so no empty run is added.
      const int32_t start = x;
      while (x < mask.width() && mask.Pixel(x, y) != gdi::kBlack) ++x;
      // XRectangle has 16-bit fields: runs starting beyond 32767 are left out and widths stop at
      // 65535.
      if (x > start && start <= INT16_MAX && y <= INT16_MAX)
        runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                  static_cast<unsigned short>(std::min(x - start, 0xFFFF)), 1});
    }
  }
  // YXBanded promises the order the loops above produce; changing the scan order would break it.
  // ShapeSet replaces any earlier shape, so whatever lies outside the runs disappears, shadows
  // included, and an all-black mask hides the whole window.
  XShapeCombineRectangles(target->display, target->window, ShapeBounding, offset->x, offset->y,
                          runs.data(), static_cast<int>(runs.size()), ShapeSet, YXBanded);
  XFlush(target->display);
  return true;
}

// Does nothing before the window is realized, since there is no surface to set it on.
void SetInputTransparent(GtkWindow* window) {
  if (window == nullptr) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr) return;
  // An empty region accepts pointer input nowhere, so clicks reach what lies beneath while the
  // window stays visible. The local reference can go as soon as the region is set.
  cairo_region_t* none = cairo_region_create();
  gdk_surface_set_input_region(surface, none);
  cairo_region_destroy(none);
}

}  // namespace velumar::desktop::x11
