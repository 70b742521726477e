// What GTK 4 leaves to the windowing system: windows at screen coordinates,
// where a window is on the screen, keeping a window above the others, the
// pointer, the screen's pixels, the monitors and shaped windows. On an X
// display these go through the X window of the widget's surface (Xlib and
// the shape extension); on any other display (Wayland) they answer that the
// service is missing: nothing is moved or read, and no position is known.
// Monitors come from GDK and are known on every display.
//
// Coordinates are screen pixels. A window's "client" is its child widget
// (below GTK's own title bar, if it draws one). Every call runs on the
// thread that owns the GTK main context.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gdi/surface.h"

namespace velumar::desktop::x11 {

// True when the display is an X display (the calls below can work).
bool IsX11(GdkDisplay* display);

// Moves a realized window so that its client starts at the screen point.
// False when the window has no X window.
bool MoveTo(GtkWindow* window, int32_t x, int32_t y);

// Where a realized widget's top-left corner is on the screen.
std::optional<gdi::Point> WidgetOrigin(GtkWidget* widget);
// Where a realized window's client starts on the screen.
std::optional<gdi::Point> ClientOrigin(GtkWindow* window);

// Keeps a realized window above the others: asks the window manager
// (_NET_WM_STATE_ABOVE, set before the window is shown and requested once it
// is) and raises it for a desktop without one. False without an X window.
bool KeepAbove(GtkWindow* window);

// Moves the pointer to a screen point; false where it cannot be moved.
bool WarpPointer(GdkDisplay* display, int32_t x, int32_t y);
std::optional<gdi::Point> PointerPosition(GdkDisplay* display);

// A 24-bit copy of the screen's pixels within `rect`; parts off every monitor
// (and off the screen) are white. None where the screen cannot be read or
// the rectangle is empty or too large for a surface.
std::optional<gdi::Surface> CaptureScreen(GdkDisplay* display, const gdi::Rect& rect);

// The monitors' rectangles (GDK's monitor geometry), the primary first; one
// 1280 x 1024 monitor when the display names none.
std::vector<gdi::Rect> Monitors(GdkDisplay* display);

// Shapes a realized window to the pixels of `mask` that are not black
// (mask coordinates are the client's). False when the display cannot shape
// windows; the window is then left whole.
bool SetShape(GtkWindow* window, const gdi::Surface& mask);

// Lets every pointer event through a realized window to what lies below it.
void SetInputTransparent(GtkWindow* window);

}  // namespace velumar::desktop::x11
