// The screen, the pointer, the page window's rectangle and the colour
// dialog of the desktop.
#include <cmath>

#include "platform/linux/gtk_internal.h"
#include "platform/linux/x11_screen.h"

namespace velumar::desktop {

std::optional<gdi::Surface> GtkUi::CaptureScreen(const gdi::Rect& rect) {
  if (state_->lost) return std::nullopt;
  return x11::CaptureScreen(state_->display, rect);
}

// A lost display is refused before its pointer reaches X11, as in CaptureScreen; false then means
// that nothing moved.
bool GtkUi::MovePointer(int32_t x, int32_t y) {
  if (state_->lost) return false;
  return x11::WarpPointer(state_->display, x, y);
}

std::optional<gdi::Rect> GtkUi::ContainerRect(intptr_t window) {
  State& s = *state_;
  // Only the page window has a rectangle here. Zero is refused by itself because pageHandle is 0
  // until it is set, and the two would otherwise match.
  if (s.lost || s.page == nullptr || window == 0 || window != s.pageHandle) return std::nullopt;
  auto origin = x11::ClientOrigin(s.page);
  if (!origin) return std::nullopt;
  // The size comes from the page's child, or from the window itself when it has none. An origin of
  // (100, 50) with an 800 by 600 child gives 100, 50, 900, 650, so right and bottom lie just
  // outside.
  GtkWidget* client = gtk_window_get_child(s.page);
  if (client == nullptr) client = GTK_WIDGET(s.page);
  return gdi::Rect{origin->x, origin->y, origin->x + gtk_widget_get_width(client),
                   origin->y + gtk_widget_get_height(client)};
}

namespace {

uint8_t Byte(float channel) {
  // Clamping first keeps the cast within 0 to 255, and rounding lets a channel survive the trip
  // through float: 128 becomes about 0.502 and comes back as 128.
  return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::optional<gdi::ColorRef> GtkUi::ChooseColour(gdi::ColorRef initial, intptr_t owner) {
  State& s = *state_;
  if (s.lost) return std::nullopt;
  GtkWindow* parent = owner != 0 ? s.OwnerWindow(owner) : s.InnermostModal();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_color_chooser_dialog_new("颜色", parent);
  g_object_ref_sink(dialog);  // ours until closed below, whatever GTK does on close
  const GdkRGBA start{static_cast<float>(gdi::RedOf(initial)) / 255.0f,
                      static_cast<float>(gdi::GreenOf(initial)) / 255.0f,
                      static_cast<float>(gdi::BlueOf(initial)) / 255.0f, 1.0f};
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  bool done = false;
  // Starting as Cancel means that closing the window, which sets only `done`, yields no colour.
  int response = GTK_RESPONSE_CANCEL;
  On<void, GtkDialog*, int>(dialog, "response", [&](GtkDialog*, int id) {
    response = id;
    done = true;
  });
  On<gboolean, GtkWindow*>(GTK_WINDOW(dialog), "close-request", [&](GtkWindow*) -> gboolean {
    done = true;
    return TRUE;  // Cancel; the window is closed below
  });
  // While the loop runs, InnermostModal answers this dialog, so a window opened meanwhile can
  // belong to it. The pop after the loop must match this push.
  s.modal.push_back(GTK_WINDOW(dialog));
  s.Present(GTK_WINDOW(dialog), false);
  // Set once shown: the palette selects its first swatch as it is mapped.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &start);
  G_GNUC_END_IGNORE_DEPRECATIONS
  s.RunUntil(done);
  s.modal.pop_back();
  std::optional<gdi::ColorRef> chosen;
  // `done` is still false when the loop ended because the display was lost. The colour is read
  // before Close, while the dialog still exists.
  if (done && response == GTK_RESPONSE_OK) {
    GdkRGBA rgba{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
    chosen = gdi::Rgb(Byte(rgba.red), Byte(rgba.green), Byte(rgba.blue));
  }
  s.Close(GTK_WINDOW(dialog));
  g_object_unref(dialog);
  return chosen;
}

}  // namespace velumar::desktop
