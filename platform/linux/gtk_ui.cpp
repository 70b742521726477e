// The desktop's main context, the page window, message boxes, cursors and
// timers. Dialogs, menus, files and tooltips have files of their own.
#include "platform/linux/gtk_ui.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/desktop/ui_rules.h"
#include "platform/linux/gtk_internal.h"
#include "platform/linux/x11_screen.h"

namespace velumar::desktop {

// ---- the state and its loops ----

GtkUi::State::~State() {
  // Each source holds a raw pointer to this State, so the sources go before anything else: the
  // loop at the end dispatches events and must not fire a timer into a half-destroyed object.
  for (auto& [id, timer] : timers) g_source_remove(timer.source);
  timers.clear();
  if (lost) return;  // the windows' X resources are gone with the display
  for (auto& [handle, tip] : tips) gtk_window_destroy(tip.window);
  tips.clear();
  if (page != nullptr) gtk_window_destroy(page);
  // Handles what is already pending without blocking, so the destroyed windows really leave the
  // screen; it stops at the first pass that dispatches nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// `done` is a reference because a handler dispatched inside the loop sets it. Each pass may block,
// so whatever sets it has to run from this context; a lost display ends the loop with `done` still
// false.
void GtkUi::State::RunUntil(const bool& done) {
  while (!done && !lost) g_main_context_iteration(nullptr, TRUE);
}

// Zero means no owner. Any other handle that is not the open handwriting window's resolves to the
// page, which may itself be null, so callers test the result.
GtkWindow* GtkUi::State::OwnerWindow(intptr_t handle) const {
  if (handle == 0) return nullptr;
  if (handwriting != nullptr && handle == handwritingHandle) return handwriting;
  return page;
}

GtkWindow* GtkUi::State::NewWindow(const std::string& utf8Title, GtkWindow* owner,
                                   bool modalWindow) {
  auto* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, utf8Title.c_str());
  // Tied to its owner, the window stays above it and is destroyed along with it.
  if (owner != nullptr) {
    gtk_window_set_transient_for(window, owner);
    gtk_window_set_destroy_with_parent(window, TRUE);
  }
  gtk_window_set_modal(window, modalWindow ? TRUE : FALSE);
  return window;
}

void GtkUi::State::Present(GtkWindow* window, bool topmost) {
  gtk_window_present(window);
  // Without a placement object the wish to stay on top is dropped and the window is still shown.
  if (topmost && placement) placement->KeepAbove(window);
}

void GtkUi::State::Close(GtkWindow* window) {
  if (lost || window == nullptr) return;
  gtk_window_destroy(window);
}

// Returns a new reference that the caller must drop, or null for a surface without pixels. The
// rows are copied from the top down, so the surface may change or go away afterwards.
GdkTexture* TextureOf(const gdi::Surface& surface) {
  const int32_t width = surface.width(), height = surface.height();
  if (width <= 0 || height <= 0) return nullptr;
  const size_t stride = surface.stride();
  auto* rows = static_cast<uint8_t*>(g_malloc(stride * static_cast<size_t>(height)));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(rows + static_cast<size_t>(y) * stride, surface.view().RowFromTop(y), stride);
  // The bytes object takes over `rows` and releases it with g_free, which is why the buffer comes
  // from g_malloc.
  GBytes* bytes = g_bytes_new_take(rows, stride * static_cast<size_t>(height));
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8, bytes, stride);
  // The texture keeps its own reference to the bytes; this drops ours.
  g_bytes_unref(bytes);
  return texture;
}

// ---- opening ----

std::unique_ptr<GtkUi> GtkUi::Open(const text::AnsiCodec& ansi) {
  // GTK would pick a display from these; with neither there is none.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) return nullptr;
  // The program's name is the application's name on the accessibility bus.
  if (g_get_prgname() == nullptr) g_set_prgname(program_invocation_short_name);
  // Unlike gtk_init, this reports failure instead of ending the process, so the caller can go on
  // without a desktop.
  if (!gtk_init_check()) return nullptr;
  auto state = std::make_unique<State>(ansi);
  state->display = gdk_display_get_default();
  if (state->display == nullptr) return nullptr;
  state->placement = PlacementFor(state->display);
  // The State lives on the heap and keeps its address when the unique_ptr moves into the GtkUi, so
  // the watcher's raw pointer stays valid after this function returns.
  State* raw = state.get();
  WatchDisplayLoss(state->display, [raw] { raw->lost = true; });
  return std::unique_ptr<GtkUi>(new GtkUi(std::move(state)));
}

GtkUi::GtkUi(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because the header only declares State, and destroying the unique_ptr needs the
// complete type.
GtkUi::~GtkUi() = default;

void GtkUi::Iterate(int timeoutMilliseconds) {
  if (state_->lost) return;
  if (timeoutMilliseconds < 0) {
    g_main_context_iteration(nullptr, TRUE);
    return;
  }
  // A wake-up source bounds the wait.
  bool woke = false;
  guint wake = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeoutMilliseconds),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &woke, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  // If another event ended the wait, say after 10 of 50 ms, the wake-up source is still armed with
  // a pointer to the local `woke` and must go. If it fired, it has already removed itself and its
  // id is no longer valid.
  if (!woke) g_source_remove(wake);
}

bool GtkUi::displayLost() const { return state_->lost; }

size_t GtkUi::pendingTimers() const {
  size_t n = 0;
  // A timer leaves the map before its callback runs, so a callback that asks does not count
  // itself.
  for (const auto& [id, timer] : state_->timers) n += timer.idle ? 0 : 1;
  return n;
}

// ---- the page window ----

intptr_t GtkUi::OpenPageWindow(const std::string& title, int32_t width, int32_t height) {
  State& s = *state_;
  // A second call while the window is open returns the same handle and ignores the new title and
  // size.
  if (s.page != nullptr) return s.pageHandle;
  // At most the primary monitor's size.
  std::vector<gdi::Rect> monitors = Monitors();
  // The first rectangle is taken as the primary monitor. One from left 1920 to right 3200 limits a
  // width of 1600 to 1280.
  if (!monitors.empty()) {
    width = std::min(width, monitors.front().right - monitors.front().left);
    height = std::min(height, monitors.front().bottom - monitors.front().top);
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  s.page = s.NewWindow(title, nullptr, false);
  gtk_window_set_default_size(s.page, width, height);
  auto* frame = gtk_scrolled_window_new();
  gtk_widget_add_css_class(frame, "view");  // the theme's white background
  auto* picture = gtk_picture_new();
  // The picture asks for its full size instead of scaling down, so a page larger than the window
  // scrolls.
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), FALSE);
  // Aligned to the start, the widget is not stretched or centred in a larger window, so event
  // coordinates count from the picture's own top left corner.
  gtk_widget_set_halign(picture, GTK_ALIGN_START);
  gtk_widget_set_valign(picture, GTK_ALIGN_START);
  gtk_accessible_update_property(GTK_ACCESSIBLE(picture), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(frame), picture);
  gtk_window_set_child(s.page, frame);
  s.pagePicture = GTK_PICTURE(picture);

  // Pointer input over the page's picture, as the control's window messages.
  auto* click = gtk_gesture_click_new();
  // Zero listens to every button; the gesture's default is the primary one only.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  // Shared by the press and release handlers, each holding a copy. It captures `this` and reads
  // onPagePointer at each event, so the callback may be set or replaced after the window opens.
  auto pointer = [this](GtkGestureSingle* gesture, bool down, int presses, double px,
                        double py) {
    if (!onPagePointer) return;
    guint button = gtk_gesture_single_get_current_button(gesture);
    uint32_t message = 0;
    // Only the second press of a series is a double click; a third arrives as a plain button-down
    // again. Buttons other than primary and secondary are ignored.
    if (button == GDK_BUTTON_PRIMARY)
      message = down ? (presses == 2 ? ui::kWmLButtonDblClk : ui::kWmLButtonDown)
                     : ui::kWmLButtonUp;
    else if (button == GDK_BUTTON_SECONDARY)
      message = down ? ui::kWmRButtonDown : ui::kWmRButtonUp;
    else
      return;
    // On release the mask stays zero, because the button that the message is about is no longer
    // held.
    uintptr_t held = 0;
    if (down) held = button == GDK_BUTTON_PRIMARY ? ui::kMkLButton : ui::kMkRButton;
    onPagePointer(message, held, gdi::Point{static_cast<int32_t>(px), static_cast<int32_t>(py)});
  };
  On<void, GtkGestureClick*, int, double, double>(
      click, "pressed", [pointer](GtkGestureClick* g, int n, double px, double py) {
        pointer(GTK_GESTURE_SINGLE(g), true, n, px, py);
      });
  On<void, GtkGestureClick*, int, double, double>(
      click, "released", [pointer](GtkGestureClick* g, int n, double px, double py) {
        pointer(GTK_GESTURE_SINGLE(g), false, n, px, py);
      });
  gtk_widget_add_controller(picture, GTK_EVENT_CONTROLLER(click));
  auto* motion = gtk_event_controller_motion_new();
  On<void, GtkEventControllerMotion*, double, double>(
      motion, "motion", [this](GtkEventControllerMotion* m, double px, double py) {
        if (!onPagePointer) return;
        GdkModifierType mods = gtk_event_controller_get_current_event_state(
            GTK_EVENT_CONTROLLER(m));
        // Built from the state during the move: dragging with the left button and Shift down gives
        // kMkLButton | kMkShift. GDK's button 3 is the right one.
        uintptr_t held = 0;
        if ((mods & GDK_BUTTON1_MASK) != 0) held |= ui::kMkLButton;
        if ((mods & GDK_BUTTON3_MASK) != 0) held |= ui::kMkRButton;
        if ((mods & GDK_SHIFT_MASK) != 0) held |= ui::kMkShift;
        if ((mods & GDK_CONTROL_MASK) != 0) held |= ui::kMkControl;
        onPagePointer(ui::kWmMouseMove, held,
                      gdi::Point{static_cast<int32_t>(px), static_cast<int32_t>(py)});
      });
  gtk_widget_add_controller(picture, motion);

  On<gboolean, GtkWindow*>(s.page, "close-request", [this](GtkWindow*) -> gboolean {
    if (onPageClosed) onPageClosed();
    // FALSE lets GTK go on to destroy the window, which then runs the "destroy" handler below.
    return FALSE;
  });
  // Clears both pointers however the window ends, so SetPagePicture, SetCursor and OwnerWindow see
  // null instead of a freed widget.
  On<void, GtkWidget*>(s.page, "destroy", [this](GtkWidget*) {
    state_->page = nullptr;
    state_->pagePicture = nullptr;
  });
  // A fixed non-zero value, since OwnerWindow reads zero as no owner. It stays set after the
  // window closes.
  s.pageHandle = 0x10010;
  gtk_window_present(s.page);
  return s.pageHandle;
}

void GtkUi::SetPagePicture(const gdi::Surface& picture) {
  if (state_->pagePicture == nullptr || state_->lost) return;
  GdkTexture* texture = TextureOf(picture);
  // An empty surface gives a null texture, which clears the picture. Otherwise the widget takes
  // its own reference and ours is dropped next.
  gtk_picture_set_paintable(state_->pagePicture, GDK_PAINTABLE(texture));
  if (texture != nullptr) g_object_unref(texture);
}

// ---- message boxes ----

namespace {

const char* IconName(ui::Icon icon) {
  switch (icon) {
    case ui::Icon::Error:
      return "dialog-error";
    case ui::Icon::Warning:
      return "dialog-warning";
    case ui::Icon::Information:
      return "dialog-information";
    case ui::Icon::Question:
      return "dialog-question";
    case ui::Icon::None:
    case ui::Icon::Topmost:
      break;
  }
  return nullptr;
}

}  // namespace

// Blocks in a nested loop until an answer is given. The handlers refer to this function's locals,
// so the window has to be destroyed before it returns.
ui::Answer GtkUi::ShowMessage(const ui::MessageBoxRequest& request) {
  State& s = *state_;
  const MessageButtons plan = MessageButtonsOf(request.buttons);
  if (s.lost) return plan.escape;
  GtkWindow* owner = nullptr;
  if (request.owner == ui::Owner::Control) owner = s.page;
  if (request.owner == ui::Owner::Dialog) owner = s.InnermostModal();
  // A task-modal box without an owner so far falls back to the page window; if that is closed too,
  // the box is modal with no parent.
  if (request.taskModal && owner == nullptr) owner = s.page;
  GtkWindow* window =
      s.NewWindow(s.Utf8(request.title), owner, owner != nullptr || request.taskModal);
  gtk_window_set_resizable(window, FALSE);

  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto margin : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom,
                      &gtk_widget_set_margin_start, &gtk_widget_set_margin_end})
    margin(box, 16);
  auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  if (const char* icon = IconName(request.icon)) {
    auto* image = gtk_image_new_from_icon_name(icon);
    gtk_image_set_icon_size(GTK_IMAGE(image), GTK_ICON_SIZE_LARGE);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(row), image);
  }
  // The text wraps and scrolls, so the box fits a small screen whatever its length.
  auto* label = gtk_label_new(s.Utf8(request.text).c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  auto* scroll = gtk_scrolled_window_new();
  // No horizontal scrolling, so long lines must wrap; a vertical bar appears once the text passes
  // the maximum height below.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 520);
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroll), 720);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), label);
  gtk_widget_set_hexpand(scroll, TRUE);
  gtk_box_append(GTK_BOX(row), scroll);
  gtk_box_append(GTK_BOX(box), row);

  // Starts as the escape answer, the result for a box that ends without a choice.
  ui::Answer answer = plan.escape;
  bool done = false;
  auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* enterButton = nullptr;
  for (const auto& [caption, value] : plan.buttons) {
    auto* button = gtk_button_new_with_label(caption);
    gtk_widget_set_size_request(button, 80, -1);
    const ui::Answer given = value;
    On<void, GtkButton*>(button, "clicked", [&answer, &done, given](GtkButton*) {
      answer = given;
      done = true;
    });
    // Stays null if no button carries the plan's enter value; the default widget is then unset and
    // no button is focused.
    if (given == plan.enter) enterButton = button;
    gtk_box_append(GTK_BOX(buttons), button);
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(window, box);
  gtk_window_set_default_widget(window, enterButton);

  // Keys other than Escape and the Enter keys return FALSE, so Tab, for example, still moves the
  // focus.
  auto* keys = gtk_event_controller_key_new();
  On<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
      keys, "key-pressed",
      [&](GtkEventControllerKey*, guint key, guint, GdkModifierType) -> gboolean {
        if (key == GDK_KEY_Escape) {
          answer = plan.escape;
        } else if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
          answer = plan.enter;
        } else {
          return FALSE;
        }
        done = true;
        return TRUE;
      });
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  On<gboolean, GtkWindow*>(window, "close-request", [&](GtkWindow*) -> gboolean {
    answer = plan.escape;
    done = true;
    // TRUE keeps GTK from destroying the window here; Close does it after the loop, so `window`
    // stays valid until then.
    return TRUE;
  });

  // The list works as a stack: a box opened by a callback inside this loop finishes and pops
  // itself before this one can.
  s.modal.push_back(window);
  s.Present(window, request.topmost || request.icon == ui::Icon::Topmost);
  // The label is selectable and could otherwise take the first focus and show its text selected.
  if (enterButton != nullptr) gtk_widget_grab_focus(enterButton);
  gtk_label_select_region(GTK_LABEL(label), 0, 0);
  s.RunUntil(done);
  s.modal.pop_back();
  s.Close(window);
  // `done` is still false only when the loss of the display ended the loop.
  return done ? answer : plan.escape;
}

// ---- cursors, timers, the pointer and the screen ----

void GtkUi::SetCursor(int cursorId) {
  // An open handwriting canvas takes precedence over the page window.
  GtkWidget* target = state_->handwritingCanvas != nullptr ? state_->handwritingCanvas
                                                           : GTK_WIDGET(state_->page);
  if (target == nullptr || state_->lost) return;
  std::optional<std::string> name = CursorName(cursorId);
  // A null name removes the widget's own cursor, so the default shows again.
  gtk_widget_set_cursor_from_name(target, name ? name->c_str() : nullptr);
}

namespace {

// Carries the id rather than a pointer into the map, so FireTimer looks the entry up afresh and
// does nothing if it is gone.
struct TimerFire {
  GtkUi::State* state;
  uint32_t id;
};

gboolean FireTimer(gpointer data) noexcept {
  auto* fire = static_cast<TimerFire*>(data);
  auto it = fire->state->timers.find(fire->id);
  if (it == fire->state->timers.end()) return G_SOURCE_REMOVE;
  // Moved out before the erase, which would destroy the callback; with the entry gone, the
  // callback may call KillTimer on its own id without effect.
  ui::TimerCallback callback = std::move(it->second.callback);
  fire->state->timers.erase(it);  // one-shot; the callback may arm it anew
  // GLib is C and this function is noexcept, so an exception that got out would end the program;
  // it is dropped here.
  try {
    if (callback) callback();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

uint32_t Arm(GtkUi::State& s, uint32_t milliseconds, ui::TimerCallback callback, bool idle) {
  uint32_t id = s.nextTimer++;
  // Zero is never given out as an id: after 4294967295 the counter wraps to 0 and is moved on to
  // 1.
  if (s.nextTimer == 0) s.nextTimer = 1;
  auto* fire = new TimerFire{&s, id};
  // The destroy notify frees the record whether the timer fires or KillTimer removes the source.
  guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, &FireTimer, fire,
                                    [](gpointer data) { delete static_cast<TimerFire*>(data); });
  s.timers[id] = {source, std::move(callback), idle};
  return id;
}

}  // namespace

uint32_t GtkUi::SetTimer(uint32_t milliseconds, ui::TimerCallback callback) {
  return Arm(*state_, milliseconds, std::move(callback), false);
}

// The timer runs just like one from SetTimer; the flag only keeps it out of pendingTimers.
uint32_t GtkUi::SetIdleTimer(uint32_t milliseconds, ui::TimerCallback callback) {
  return Arm(*state_, milliseconds, std::move(callback), true);
}

void GtkUi::KillTimer(uint32_t id) {
  auto it = state_->timers.find(id);
  // An id that has already fired or was never given out is ignored.
  if (it == state_->timers.end()) return;
  g_source_remove(it->second.source);
  state_->timers.erase(it);
}

gdi::Point GtkUi::CursorPosition() {
  if (state_->lost || !state_->placement) return {};
  return state_->placement->PointerPosition().value_or(gdi::Point{});
}

gdi::Point GtkUi::ClientOrigin(intptr_t window) {
  State& s = *state_;
  GtkWindow* w = s.OwnerWindow(window);
  if (w == nullptr || s.lost || !s.placement) return {};
  return s.placement->ClientOrigin(w).value_or(gdi::Point{});
}

std::vector<gdi::Rect> GtkUi::Monitors() {
  // Callers still get one plausible screen after the display is lost, without the dead connection
  // being touched.
  if (state_->lost) return {gdi::Rect{0, 0, 1280, 1024}};
  return x11::Monitors(state_->display);
}

}  // namespace velumar::desktop
