// Tooltip windows: undecorated windows that show the tooltip's picture where
// its shape is painted (transparent elsewhere when a compositor runs), placed
// at their screen position, their pointer input told to the tooltip.
#include <cstring>

#include "platform/linux/gtk_internal.h"

namespace velumar::desktop {
namespace {

// The picture with the shape as alpha: unpainted (black) pixels transparent.
GdkTexture* ShapedTexture(const gdi::Surface& picture, const gdi::Surface& shape) {
  const int32_t width = picture.width(), height = picture.height();
  // Without a shape of exactly the picture's size there is no pixel-for-pixel mask, so the picture
  // is shown whole and opaque.
  if (width <= 0 || height <= 0 || shape.width() != width || shape.height() != height)
    return TextureOf(picture);
  const size_t stride = static_cast<size_t>(width) * 4;
  // The sources have three bytes a pixel and the texture four. The block comes from g_malloc
  // because g_bytes_new_take later releases it with g_free.
  auto* rows = static_cast<uint8_t*>(g_malloc(stride * static_cast<size_t>(height)));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* from = picture.view().RowFromTop(y);
    const uint8_t* mask = shape.view().RowFromTop(y);
    uint8_t* to = rows + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(x);
      // One non-zero channel in the shape is enough: 0, 0, 1 counts as painted and gets alpha 255,
      // while 0, 0, 0 gets alpha 0.
      const bool painted = (mask[3 * i] | mask[3 * i + 1] | mask[3 * i + 2]) != 0;
      // The channels keep their order, blue first, as the texture format expects. That format is
      // not premultiplied, so colour left under a zero alpha does not show.
      to[4 * i] = from[3 * i];
      to[4 * i + 1] = from[3 * i + 1];
      to[4 * i + 2] = from[3 * i + 2];
      to[4 * i + 3] = painted ? 255 : 0;
    }
  }
  GBytes* bytes = g_bytes_new_take(rows, stride * static_cast<size_t>(height));
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8, bytes, stride);
  // The texture keeps its own reference to the bytes, so the pixels live as long as it does.
  g_bytes_unref(bytes);
  return texture;
}

}  // namespace

intptr_t GtkUi::CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) {
  State& s = *state_;
  if (s.lost) return 0;
  GtkWindow* window = s.NewWindow("", s.OwnerWindow(owner), false);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(window), "velumar-tip");
  auto* picture = gtk_picture_new();
  // The picture may not be made smaller than its image, so the tooltip is not scaled down.
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), FALSE);
  gtk_window_set_child(window, picture);
  // Handles count upwards and are not handed out again, so a stale one finds no entry instead of
  // another tooltip.
  const intptr_t handle = s.nextTip++;
  s.tips[handle] = {window, GTK_PICTURE(picture), std::move(onPointer)};

  // Events carry the handle, not the map entry, and look it up each time; one that arrives after
  // DestroyTipWindow is dropped. The handler is copied before the call because erasing the entry
  // would destroy the stored function while it runs.
  auto tell = [&s, handle](uint32_t message, uintptr_t held, double x, double y) {
    auto it = s.tips.find(handle);
    if (it == s.tips.end() || !it->second.onPointer) return;
    ui::TipPointerHandler handler = it->second.onPointer;  // it may destroy the window
    // Coordinates are relative to the picture, which carries the controllers, and lose their
    // fraction: 12.8 becomes 12.
    handler(message, held, gdi::Point{static_cast<int32_t>(x), static_cast<int32_t>(y)});
  };
  auto* click = gtk_gesture_click_new();
  // Zero listens to every button, where the gesture's default is the primary one alone. The
  // handlers below then pass on primary and secondary and ignore the rest.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  On<void, GtkGestureClick*, int, double, double>(
      click, "pressed", [tell](GtkGestureClick* g, int, double x, double y) {
        guint b = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g));
        if (b == GDK_BUTTON_PRIMARY) tell(ui::kWmLButtonDown, ui::kMkLButton, x, y);
        if (b == GDK_BUTTON_SECONDARY) tell(ui::kWmRButtonDown, ui::kMkRButton, x, y);
      });
  On<void, GtkGestureClick*, int, double, double>(
      click, "released", [tell](GtkGestureClick* g, int, double x, double y) {
        guint b = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g));
        if (b == GDK_BUTTON_PRIMARY) tell(ui::kWmLButtonUp, 0, x, y);
        if (b == GDK_BUTTON_SECONDARY) tell(ui::kWmRButtonUp, 0, x, y);
      });
  // The widget takes ownership of the controller, so it is not released here; the same goes for
  // the motion controller.
  gtk_widget_add_controller(picture, GTK_EVENT_CONTROLLER(click));
  auto* motion = gtk_event_controller_motion_new();
  On<void, GtkEventControllerMotion*, double, double>(
      motion, "motion",
      [tell](GtkEventControllerMotion*, double x, double y) { tell(ui::kWmMouseMove, 0, x, y); });
  gtk_widget_add_controller(picture, motion);
  return handle;
}

void GtkUi::ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) {
  State& s = *state_;
  auto it = s.tips.find(tip);
  // An unknown handle or a missing picture or shape leaves the tooltip as it was.
  if (s.lost || it == s.tips.end() || show.picture == nullptr || show.shape == nullptr) return;
  GdkTexture* texture = ShapedTexture(*show.picture, *show.shape);
  gtk_picture_set_paintable(it->second.picture, GDK_PAINTABLE(texture));
  // The picture widget holds its own reference by now, so this drops only ours. Each call builds a
  // new texture, and the earlier one goes when the widget lets go of it.
  if (texture != nullptr) g_object_unref(texture);
  gtk_window_set_default_size(it->second.window, show.picture->width(), show.picture->height());
  // Showing comes before placing because MoveTo needs a realized window.
  gtk_widget_set_visible(GTK_WIDGET(it->second.window), TRUE);
  if (s.placement) {
    s.placement->MoveTo(it->second.window, show.at.x, show.at.y);
    s.placement->KeepAbove(it->second.window);
  }
}

void GtkUi::HideTipWindow(intptr_t tip) {
  State& s = *state_;
  auto it = s.tips.find(tip);
  if (s.lost || it == s.tips.end()) return;
  // The window, its handler and its handle stay, so ShowTipWindow can bring the same tooltip back.
  gtk_widget_set_visible(GTK_WIDGET(it->second.window), FALSE);
}

void GtkUi::DestroyTipWindow(intptr_t tip) {
  State& s = *state_;
  auto it = s.tips.find(tip);
  // A lost display is not checked here: the entry must go in that case too, and Close then does
  // nothing. A second call with the same handle ends here.
  if (it == s.tips.end()) return;
  GtkWindow* window = it->second.window;
  // The entry goes before the window closes, so pointer events raised during closing no longer
  // find a handler. The window pointer is copied out first because erasing invalidates `it`.
  s.tips.erase(it);
  s.Close(window);
}

}  // namespace velumar::desktop
