// The handwriting windows on the desktop: the full-screen pad and the popup.
// The control draws every pixel of the client into its picture; the window
// shows that picture 1:1 (a texture of its rows turned top-down) and hands
// the pointer, the pen, the keys, size changes and the close box back to it.
#include <glib-unix.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/linux/gtk_internal.h"
#include "platform/linux/x11_screen.h"

// ---- the canvas: a widget that shows a texture at its top-left, clipped to
// its allocation, and asks for the texture's size ----

struct VelumarCanvas {
  // GObject casts the same address to GtkWidget and to VelumarCanvas, so this member has to stay
  // first.
  GtkWidget parent;
  // Holds one reference, or null until the first Repaint. Repaint swaps it and CanvasDispose drops
  // it.
  GdkTexture* texture;
  int naturalWidth;
  int naturalHeight;
  bool fixedSize;  // the minimum is the natural size (the window cannot shrink it)
  // A plain function pointer with a data pointer, because GObject allocates this struct as raw
  // memory and runs no C++ constructor; a std::function here would never be constructed.
  void (*onAllocate)(void* data, int width, int height);
  void* onAllocateData;
};
struct VelumarCanvasClass {
  GtkWidgetClass parent;
};

// The macro declares velumar_canvas_init and velumar_canvas_class_init as static functions at this
// scope, which is why both are defined outside the unnamed namespaces.
G_DEFINE_TYPE(VelumarCanvas, velumar_canvas, GTK_TYPE_WIDGET)

namespace {

VelumarCanvas* AsCanvas(GtkWidget* widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, velumar_canvas_get_type(), VelumarCanvas);
}

void CanvasSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  VelumarCanvas* canvas = AsCanvas(widget);
  if (canvas->texture == nullptr) return;
  // The clip has the widget's size and the bounds have the texture's, so the picture is cut rather
  // than scaled. A 400 by 300 picture in a widget 380 wide loses its right 20 columns; in a wider
  // one the rest stays unpainted.
  const auto width = static_cast<float>(gtk_widget_get_width(widget));
  const auto height = static_cast<float>(gtk_widget_get_height(widget));
  graphene_rect_t clip;
  graphene_rect_init(&clip, 0, 0, width, height);
  graphene_rect_t bounds;
  graphene_rect_init(&bounds, 0, 0, static_cast<float>(gdk_texture_get_width(canvas->texture)),
                     static_cast<float>(gdk_texture_get_height(canvas->texture)));
  gtk_snapshot_push_clip(snapshot, &clip);
  gtk_snapshot_append_texture(snapshot, canvas->texture, &bounds);
  gtk_snapshot_pop(snapshot);
}

// GTK asks for one orientation at a time. Without fixedSize the minimum is 1, so a user can drag
// the window smaller than the picture; with it, minimum and natural size agree. The two -1 values
// tell GTK that there is no baseline.
void CanvasMeasure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                   int* minimumBaseline, int* naturalBaseline) {
  VelumarCanvas* canvas = AsCanvas(widget);
  const int size =
      orientation == GTK_ORIENTATION_HORIZONTAL ? canvas->naturalWidth : canvas->naturalHeight;
  *natural = size;
  *minimum = canvas->fixedSize ? size : 1;
  *minimumBaseline = -1;
  *naturalBaseline = -1;
}

// Runs in the middle of GTK's layout, so the callback must not resize or redraw from here;
// Allocated() notes the size and leaves the work to an idle source.
void CanvasSizeAllocate(GtkWidget* widget, int width, int height, int) {
  VelumarCanvas* canvas = AsCanvas(widget);
  if (canvas->onAllocate != nullptr) canvas->onAllocate(canvas->onAllocateData, width, height);
}

void CanvasDispose(GObject* object) {
  VelumarCanvas* canvas = AsCanvas(GTK_WIDGET(object));
  // Dispose may run more than once on a GObject. g_clear_object also nulls the pointer, so a
  // second pass releases nothing.
  g_clear_object(&canvas->texture);
  G_OBJECT_CLASS(velumar_canvas_parent_class)->dispose(object);
}

}  // namespace

static void velumar_canvas_class_init(VelumarCanvasClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = CanvasSnapshot;
  GTK_WIDGET_CLASS(klass)->measure = CanvasMeasure;
  GTK_WIDGET_CLASS(klass)->size_allocate = CanvasSizeAllocate;
  G_OBJECT_CLASS(klass)->dispose = CanvasDispose;
}

static void velumar_canvas_init(VelumarCanvas* canvas) {
  canvas->texture = nullptr;
  // One pixel is a placeholder until Open() stores the client size of the spec.
  canvas->naturalWidth = 1;
  canvas->naturalHeight = 1;
  canvas->fixedSize = false;
  canvas->onAllocate = nullptr;
  canvas->onAllocateData = nullptr;
  // Without this the gtk_widget_grab_focus calls in Run() and on a button press would have no
  // effect.
  gtk_widget_set_focusable(GTK_WIDGET(canvas), TRUE);
  gtk_widget_set_overflow(GTK_WIDGET(canvas), GTK_OVERFLOW_HIDDEN);
}

namespace velumar::desktop {
namespace {

// The window messages' key codes for the keys the handwriting windows act on
// and the printable ones; 0 for any other key.
int VirtualKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return ui::kVkReturn;
    case GDK_KEY_Escape:
      return ui::kVkEscape;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return ui::kVkLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return ui::kVkUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return ui::kVkRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return ui::kVkDown;
    case GDK_KEY_BackSpace:
      return 0x08;
    case GDK_KEY_Tab:
      return 0x09;
    case GDK_KEY_space:
      return 0x20;
    case GDK_KEY_Delete:
      return 0x2E;
    default:
      break;
  }
  // Letters are folded to upper case first, so both a and A give 65. Keypad digits have keyvals of
  // their own outside these ranges and end as 0, as do punctuation keys.
  const guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9))
    return static_cast<int>(upper);  // the key codes of letters and digits are their ASCII
  // The key handler takes 0 as not ours and lets GTK go on with the event.
  return 0;
}

// The wheel delta of one notch away from the user.
constexpr int32_t kWheelNotch = 120;

// The MK_ flags of the buttons and keys a pointer event's state holds.
uint32_t HeldOf(GdkModifierType state) {
  uint32_t held = 0;
  if ((state & GDK_BUTTON1_MASK) != 0) held |= ui::kMkLButton;
  // GDK numbers the middle button 2 and the right one 3, so the right flag is read from BUTTON3
  // and the middle one from BUTTON2.
  if ((state & GDK_BUTTON3_MASK) != 0) held |= ui::kMkRButton;
  if ((state & GDK_BUTTON2_MASK) != 0) held |= ui::kMkMButton;
  if ((state & GDK_SHIFT_MASK) != 0) held |= ui::kMkShift;
  if ((state & GDK_CONTROL_MASK) != 0) held |= ui::kMkControl;
  return held;
}

uint32_t ButtonFlag(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return ui::kMkLButton;
    case GDK_BUTTON_SECONDARY:
      return ui::kMkRButton;
    case GDK_BUTTON_MIDDLE:
      return ui::kMkMButton;
    default:
      return 0;
  }
}

// Right and bottom are exclusive: a rectangle from 0 to 100 contains 99 but not 100, so two
// adjoining rectangles never both claim a point.
bool Contains(const gdi::Rect& r, gdi::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// One shown handwriting window.
class HandwritingSession final : public ui::HandwritingFrame {
 public:
  // The spec and the window are kept as references, so both must outlive the session.
  HandwritingSession(GtkUi::State& state, const ui::HandwritingWindowSpec& spec,
                     ui::HandwritingWindow& window)
      : state_(state), spec_(spec), window_(window) {}
  // Teardown() also runs at the end of Run(). It resets each handle as it releases it, so this
  // second pass finds nothing left to do.
  ~HandwritingSession() override { Teardown(); }
  HandwritingSession(const HandwritingSession&) = delete;
  HandwritingSession& operator=(const HandwritingSession&) = delete;

  bool Run();

  // ---- HandwritingFrame ----
  intptr_t handle() const override { return handle_; }
  // The position is asked from X each time, since the user may have moved the window, and falls
  // back to the requested one when it is not known. The size is the one the control last drew for,
  // which can differ for a moment from what GTK has allocated.
  gdi::Rect ClientRect() const override {
    gdi::Point origin{spec_.client.left, spec_.client.top};
    if (gtk_ != nullptr && !state_.lost) {
      if (auto at = x11::WidgetOrigin(canvas_)) origin = *at;
    }
    return {origin.x, origin.y, origin.x + size_.x, origin.y + size_.y};
  }
  // Sizes below 1 are raised to 1. A second request made before the first was applied replaces it.
  void ResizeClient(int32_t width, int32_t height) override {
    // Applied once the call in progress returned; Resized() follows then.
    pendingResize_ = gdi::Point{std::max(width, 1), std::max(height, 1)};
  }
  // Raises the flag that RunUntil() waits on and destroys nothing, so the control may call it from
  // inside one of its own callbacks.
  void Close() override { done_ = true; }
  Under WindowAt(gdi::Point screen) override;

 private:
  bool Open();
  void Teardown();
  void Install();
  // Runs one call into the window (never two at a time, none after the
  // window closed), then applies a resize it asked for and repaints what it
  // changed.
  template <typename F>
  void Call(F&& f);
  void ApplyResize();
  void Repaint(bool whole);
  void Allocated(int width, int height);

  void Pointer(ui::MouseKind kind, gdi::Point client, uint32_t held, int32_t wheel);
  void Pen(ui::PenKind kind, double x, double y, double pressure);
  // Where a pointer event at a canvas point goes, in that target's
  // coordinates: a press picks the target, its drag keeps it.
  std::pair<ui::HandwritingTarget, gdi::Point> Route(gdi::Point client, bool press);
  void OnLegacyEvent(GdkEvent* event);
  // A point in the canvas's coordinates from one in its surface's.
  std::optional<gdi::Point> CanvasPoint(double surfaceX, double surfaceY) const;
  void Move(gdi::Point client, uint32_t held);

  GtkUi::State& state_;
  const ui::HandwritingWindowSpec& spec_;
  ui::HandwritingWindow& window_;
  GtkWindow* gtk_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  // A number handed out by Run() from a counter in the shared state, not an X window id; 0 until
  // then.
  intptr_t handle_ = 0;
  gdi::Point size_;  // the client's size the control drew for
  // Once set it is not cleared: Call(), ApplyResize() and Repaint() turn into no-ops and the loop
  // in Run() ends.
  bool done_ = false;
  // True while code of window_ is on the stack, whether through Call(), Attach() or Resized().
  bool busy_ = false;
  // True from just before Attach(this) until just before Attach(nullptr); outside that span Call()
  // does nothing.
  bool attached_ = false;
  std::optional<gdi::Point> pendingResize_;
  // Set by the first press and kept until the last button or the pen is up; empty while the
  // pointer merely hovers.
  std::optional<ui::HandwritingTarget> dragTarget_;
  // The left and right mouse buttons now down. Pen() reads it so that lifting the pen does not end
  // a drag the mouse still holds.
  uint32_t buttonsDown_ = 0;
  // The last point sent as a move, used to drop repeats between an event and its history.
  gdi::Point lastMove_{-1, -1};
  gdi::Point lastPen_{-1, -1};
  int32_t lastPressure_ = -1;
  bool penDown_ = false;
  // GLib source ids, with 0 for none. Both sources carry a raw pointer to this session, so
  // Teardown() must remove them.
  guint tabletSource_ = 0;
  guint allocationIdle_ = 0;
  gdi::Point allocated_;
  // The picture's rows top-down, as the texture takes them; updated in the
  // dirty rectangles only, made into a texture once per frame.
  std::vector<uint8_t> rows_;
  // Bytes from one row to the next, taken over from the picture so that a row has the same layout
  // in both buffers.
  size_t stride_ = 0;
  int32_t rowsWidth_ = 0, rowsHeight_ = 0;
};

template <typename F>
void HandwritingSession::Call(F&& f) {
  // A call that arrives while another is running is dropped, not queued. This matters when window_
  // runs a nested main loop from a callback and GTK delivers further events meanwhile.
  if (busy_ || done_ || !attached_) return;
  busy_ = true;
  try {
    f();
  } catch (...) {
    // A fault inside the window ends it rather than the program.
    done_ = true;
  }
  busy_ = false;
  // Resize comes before repaint, so the picture fetched is the one for the new size. When f()
  // closed the window or threw, done_ makes both steps return at once.
  ApplyResize();
  Repaint(false);
}

void HandwritingSession::ApplyResize() {
  // A loop, because Resized() may ask for yet another size. The request is taken out before the
  // call so that a new one is seen on the next round; it ends when a round asks for nothing.
  while (pendingResize_ && !done_) {
    const gdi::Point want = *pendingResize_;
    pendingResize_.reset();
    if (gtk_ != nullptr) {
      VelumarCanvas* canvas = AsCanvas(canvas_);
      canvas->naturalWidth = want.x;
      canvas->naturalHeight = want.y;
      // The window grows or shrinks by what the client lacks or has over.
      const int allocatedW = gtk_widget_get_width(canvas_);
      const int allocatedH = gtk_widget_get_height(canvas_);
      // GTK sizes the whole window, so the difference is added to its present size: a window of
      // 420 by 360 around a canvas of 400 by 300 that wants 500 by 350 becomes 520 by 410. Before
      // mapping there is no allocation to compare with, and the natural size set above decides
      // alone.
      if (gtk_widget_get_mapped(GTK_WIDGET(gtk_)) && allocatedW > 0 && allocatedH > 0)
        gtk_window_set_default_size(gtk_,
                                    gtk_widget_get_width(GTK_WIDGET(gtk_)) + want.x - allocatedW,
                                    gtk_widget_get_height(GTK_WIDGET(gtk_)) + want.y - allocatedH);
      gtk_widget_queue_resize(canvas_);
    }
    // Stored before Resized() so that ClientRect() already answers with the new size inside it,
    // and so that the allocation GTK reports later is recognised as no change.
    size_ = want;
    // Guarded by hand instead of through Call(), which would enter ApplyResize() again from within
    // this loop.
    busy_ = true;
    try {
      window_.Resized(want.x, want.y);
    } catch (...) {
      done_ = true;
    }
    busy_ = false;
  }
}

void HandwritingSession::Repaint(bool whole) {
  if (done_ || canvas_ == nullptr) return;
  std::optional<gdi::Rect> dirty;
  const gdi::Surface* picture = nullptr;
  try {
    dirty = window_.TakeDirty();
    picture = &window_.Picture();
  } catch (...) {
    done_ = true;
    return;
  }
  const int32_t w = picture->width(), h = picture->height();
  if (w <= 0 || h <= 0) return;
  // With a new picture size the old row offsets no longer fit, so the buffer is rebuilt and copied
  // in full whatever the dirty rectangle says.
  if (w != rowsWidth_ || h != rowsHeight_) {
    rowsWidth_ = w;
    rowsHeight_ = h;
    stride_ = picture->stride();
    rows_.assign(stride_ * static_cast<size_t>(h), 0xFF);
    whole = true;
  }
  gdi::Rect area{0, 0, w, h};
  if (!whole) {
    if (!dirty) return;
    // The rectangle is cut to the picture, since the copy below does not check bounds: in a
    // picture of 300 by 200, left -5, top 10, right 50, bottom 400 becomes 0, 10, 50, 200.
    area = {std::max(dirty->left, 0), std::max(dirty->top, 0), std::min(dirty->right, w),
            std::min(dirty->bottom, h)};
    if (area.empty()) return;
  }
  // Three bytes per pixel, matching GDK_MEMORY_B8G8R8 below: columns 10 to 50 start at byte 30 of
  // a row and take 120 bytes.
  const size_t from = static_cast<size_t>(area.left) * 3;
  const size_t bytes = static_cast<size_t>(area.width()) * 3;
  for (int32_t y = area.top; y < area.bottom; ++y)
    std::memcpy(rows_.data() + static_cast<size_t>(y) * stride_ + from,
                picture->view().RowFromTop(y) + from, bytes);
  // g_bytes_new copies the buffer. A texture must not change once made, and GTK may still be
  // drawing the old one when the next repaint writes into rows_.
  GBytes* data = g_bytes_new(rows_.data(), rows_.size());
  GdkTexture* texture = gdk_memory_texture_new(w, h, GDK_MEMORY_B8G8R8, data, stride_);
  g_bytes_unref(data);
  VelumarCanvas* canvas = AsCanvas(canvas_);
  g_clear_object(&canvas->texture);
  // The canvas takes over the reference returned by gdk_memory_texture_new, so there is no unref
  // here.
  canvas->texture = texture;
  gtk_widget_queue_draw(canvas_);
}

void HandwritingSession::Allocated(int width, int height) {
  // The user resized the popup: the control draws for the new size, once
  // GTK's layout is done (the window may resize again in answer).
  if (done_ || !attached_ || spec_.kind != ui::HandwritingKind::Popup) return;
  // Several allocations may arrive before the idle source runs; the last one wins and one source
  // serves them all.
  allocated_ = gdi::Point{width, height};
  if (allocationIdle_ != 0) return;
  allocationIdle_ = g_idle_add(
      [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<HandwritingSession*>(data);
        // Cleared first, because the source removes itself by its return value. Teardown() must
        // not remove it again, and an allocation caused by the call below must be able to queue a
        // new one.
        self->allocationIdle_ = 0;
        const gdi::Point size = self->allocated_;
        // A size the control asked for itself takes precedence, and an allocation equal to size_
        // is merely the echo of ApplyResize(). Without this test the two would keep answering each
        // other.
        if (self->pendingResize_ || (size.x == self->size_.x && size.y == self->size_.y))
          return G_SOURCE_REMOVE;
        self->size_ = size;
        self->Call([self, size] { self->window_.Resized(size.x, size.y); });
        return G_SOURCE_REMOVE;
      },
      this);
}

std::pair<ui::HandwritingTarget, gdi::Point> HandwritingSession::Route(gdi::Point client,
                                                                       bool press) {
  if (spec_.kind == ui::HandwritingKind::Popup) return {ui::HandwritingTarget::Popup, client};
  std::optional<gdi::Rect> palette;
  // If the palette's place cannot be had, the pad is treated as having none and a new press goes
  // to the pad.
  try {
    palette = window_.PaletteRect();
  } catch (...) {
  }
  ui::HandwritingTarget target = ui::HandwritingTarget::Pad;
  // While hovering or at the first press the position decides; during a drag the remembered target
  // does, even when the pointer has left it.
  if (press || !dragTarget_) {
    if (palette && Contains(*palette, client)) target = ui::HandwritingTarget::Palette;
  } else {
    target = *dragTarget_;
  }
  // With the palette at 600, 40 the client point 650, 60 becomes 50, 20. A drag that leaves the
  // palette to the left gives negative values: 590 becomes -10.
  if (target == ui::HandwritingTarget::Palette && palette)
    return {target, {client.x - palette->left, client.y - palette->top}};
  return {target, client};
}

void HandwritingSession::Pointer(ui::MouseKind kind, gdi::Point client, uint32_t held,
                                 int32_t wheel) {
  const bool press = kind == ui::MouseKind::LeftDown || kind == ui::MouseKind::RightDown;
  // A second button pressed during a drag does not choose again; it goes to the target the first
  // one picked.
  auto [target, at] = Route(client, press && !dragTarget_);
  if (press && !dragTarget_) dragTarget_ = target;
  const bool release = kind == ui::MouseKind::LeftUp || kind == ui::MouseKind::RightUp;
  // The target is let go only after Route() has used it, so the release still reaches the window
  // that got the press. With left and right both down, releasing left leaves the right flag in
  // held and the drag goes on.
  if (release && (held & (ui::kMkLButton | ui::kMkRButton | ui::kMkMButton)) == 0)
    dragTarget_.reset();
  // The bindings are copied into the lambda by name because C++17 does not let a lambda capture
  // structured bindings directly.
  Call([&, target = target, at = at] { window_.Mouse(target, kind, at.x, at.y, held, wheel); });
}

void HandwritingSession::Pen(ui::PenKind kind, double x, double y, double pressure) {
  // The pen's samples: the client point and the pressure 0..1024.
  const gdi::Point client{static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y))};
  // The pressure is clamped before scaling: 0.25 gives 256, and a device reporting 1.2 gives 1024.
  const auto scaled = static_cast<int32_t>(std::lround(std::clamp(pressure, 0.0, 1.0) * 1024.0));
  // The backlog may end with the sample its event gives again.
  if (kind == ui::PenKind::Move && client.x == lastPen_.x && client.y == lastPen_.y &&
      scaled == lastPressure_)
    return;
  lastPen_ = client;
  lastPressure_ = scaled;
  if (kind == ui::PenKind::Down) penDown_ = true;
  // Taken after a Down has set penDown_ and before an Up clears it; the Up itself counts as not
  // touching and is sent with pressure 0.
  const bool touching = penDown_ && kind != ui::PenKind::Up;
  // The pen drags like the left button: its target is the one it touched.
  auto [target, at] = Route(client, kind == ui::PenKind::Down && !dragTarget_);
  if (kind == ui::PenKind::Down && !dragTarget_) dragTarget_ = target;
  if (kind == ui::PenKind::Up) {
    penDown_ = false;
    if (buttonsDown_ == 0) dragTarget_.reset();
  }
  Call([&, target = target, at = at] {
    window_.Pen(target, kind, at.x, at.y, touching ? scaled : 0, touching);
  });
}

std::optional<gdi::Point> HandwritingSession::CanvasPoint(double surfaceX, double surfaceY) const {
  GtkNative* native = gtk_widget_get_native(canvas_);
  if (native == nullptr) return std::nullopt;
  double tx = 0, ty = 0;
  // Event positions count from the surface's corner, which may include a shadow around the window.
  // The transform is the offset of the window widget in it; taking it away gives window
  // coordinates, and compute_point turns those into the canvas's.
  gtk_native_get_surface_transform(native, &tx, &ty);
  graphene_point_t in;
  graphene_point_init(&in, static_cast<float>(surfaceX - tx), static_cast<float>(surfaceY - ty));
  graphene_point_t out = in;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), canvas_, &in, &out)) return std::nullopt;
  // Floor, not a plain cast: -0.5 has to become -1, outside the canvas, where a cast would give
  // column 0.
  return gdi::Point{static_cast<int32_t>(std::floor(out.x)),
                    static_cast<int32_t>(std::floor(out.y))};
}

void HandwritingSession::Move(gdi::Point client, uint32_t held) {
  // Recorded before the call, so the repeat checks in OnLegacyEvent() compare with the newest
  // point.
  lastMove_ = client;
  Pointer(ui::MouseKind::Move, client, held, 0);
}

void HandwritingSession::OnLegacyEvent(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE && type != GDK_MOTION_NOTIFY &&
      type != GDK_SCROLL)
    return;
  // A pen's events come through the stylus gesture.
  if (gdk_event_get_device_tool(event) != nullptr) return;
  double sx = 0, sy = 0;
  if (!gdk_event_get_position(event, &sx, &sy)) return;
  const std::optional<gdi::Point> at = CanvasPoint(sx, sy);
  if (!at) return;
  const gdi::Point client = *at;
  const GdkModifierType state = gdk_event_get_modifier_state(event);
  uint32_t held = HeldOf(state);
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const guint button = gdk_button_event_get_button(event);
      const uint32_t flag = ButtonFlag(button);
      // Presses of the middle and extra buttons are not passed on, though a held middle button
      // still shows in the flags of other events.
      if (flag != ui::kMkLButton && flag != ui::kMkRButton) return;
      const bool down = type == GDK_BUTTON_PRESS;
      // The state is the one before the event: the message's is after it.
      held = down ? (held | flag) : (held & ~flag);
      if (down) {
        buttonsDown_ |= flag;
        // A click brings the keyboard focus back to the canvas.
        gtk_widget_grab_focus(canvas_);
      } else {
        buttonsDown_ &= ~flag;
      }
      const ui::MouseKind kind = flag == ui::kMkLButton
                                     ? (down ? ui::MouseKind::LeftDown : ui::MouseKind::LeftUp)
                                     : (down ? ui::MouseKind::RightDown : ui::MouseKind::RightUp);
      Pointer(kind, client, held, 0);
      return;
    }
    case GDK_MOTION_NOTIFY: {
      // GTK folds the moves of one frame into the last; the ones before it
      // come as its history, and a stroke needs every one.
      guint count = 0;
      GdkTimeCoord* history = gdk_event_get_history(event, &count);
      for (guint i = 0; i < count; ++i) {
        const GdkTimeCoord& sample = history[i];
        // A sample that lacks either axis has no usable position and is skipped.
        if ((sample.flags & (GDK_AXIS_FLAG_X | GDK_AXIS_FLAG_Y)) !=
            (GDK_AXIS_FLAG_X | GDK_AXIS_FLAG_Y))
          continue;
        const std::optional<gdi::Point> past =
            CanvasPoint(sample.axes[GDK_AXIS_X], sample.axes[GDK_AXIS_Y]);
        if (past && (past->x != lastMove_.x || past->y != lastMove_.y)) Move(*past, held);
      }
      g_free(history);
      // The history may end at the event's own point, which is then not sent twice. An event
      // without history is passed on even when the point did not change.
      if (client.x != lastMove_.x || client.y != lastMove_.y || count == 0) Move(client, held);
      return;
    }
    case GDK_SCROLL: {
      double dx = 0, dy = 0;
      int32_t wheel = 0;
      switch (gdk_scroll_event_get_direction(event)) {
        case GDK_SCROLL_UP:
          wheel = kWheelNotch;
          break;
        case GDK_SCROLL_DOWN:
          wheel = -kWheelNotch;
          break;
        case GDK_SCROLL_SMOOTH:
          gdk_scroll_event_get_deltas(event, &dx, &dy);
          // GDK counts dy downwards and the wheel delta counts upwards, hence the sign: dy 0.5
          // gives -60. Very small steps, such as 0.004, round to 0 and are dropped below.
          wheel = static_cast<int32_t>(std::lround(-dy * kWheelNotch));
          break;
        default:
          break;
      }
      if (wheel != 0) Pointer(ui::MouseKind::Wheel, client, held, wheel);
      return;
    }
    default:
      return;
  }
}

ui::HandwritingFrame::Under HandwritingSession::WindowAt(gdi::Point screen) {
  Under under;
  // The handwriting window is tested before the page, so where the two overlap the point belongs
  // to this one.
  if (Contains(ClientRect(), screen)) {
    under.self = true;
    under.foreign = false;
    under.window = handle_;
    const gdi::Rect r = ClientRect();
    under.client = {screen.x - r.left, screen.y - r.top};
    return under;
  }
  if (state_.page != nullptr && !state_.lost) {
    if (auto origin = x11::ClientOrigin(state_.page)) {
      // The child's size is used where there is one, so that the rectangle covers the page's
      // content and not its window frame.
      GtkWidget* child = gtk_window_get_child(state_.page);
      const int w = gtk_widget_get_width(child != nullptr ? child : GTK_WIDGET(state_.page));
      const int h = gtk_widget_get_height(child != nullptr ? child : GTK_WIDGET(state_.page));
      const gdi::Rect page{origin->x, origin->y, origin->x + w, origin->y + h};
      if (Contains(page, screen)) {
        under.foreign = false;
        under.window = state_.pageHandle;
        under.client = {screen.x - page.left, screen.y - page.top};
      }
    }
  }
  return under;
}

bool HandwritingSession::Open() {
  if (state_.lost || state_.display == nullptr) return false;
  const bool pad = spec_.kind == ui::HandwritingKind::Pad;
  // Kept in 64 bits so that the range check comes before the narrowing to int32_t.
  const int64_t w = spec_.client.width(), h = spec_.client.height();
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
  size_ = {static_cast<int32_t>(w), static_cast<int32_t>(h)};

  GtkWindow* owner = pad ? nullptr : state_.OwnerWindow(spec_.owner);
  gtk_ = state_.NewWindow(pad ? std::string() : state_.Utf8(spec_.title), owner, !pad);
  // A reference of our own keeps the pointer valid until Teardown(), even if GTK lets go of the
  // window earlier.
  g_object_ref_sink(gtk_);
  canvas_ = GTK_WIDGET(g_object_new(velumar_canvas_get_type(), nullptr));
  VelumarCanvas* canvas = AsCanvas(canvas_);
  canvas->naturalWidth = size_.x;
  canvas->naturalHeight = size_.y;
  canvas->fixedSize = pad || !spec_.resizable;
  canvas->onAllocateData = this;
  canvas->onAllocate = [](void* data, int width, int height) {
    static_cast<HandwritingSession*>(data)->Allocated(width, height);
  };
  // The window takes over the canvas's floating reference; canvas_ is borrowed from here on and
  // must not be used once gtk_ is released.
  gtk_window_set_child(gtk_, canvas_);
  if (pad) {
    gtk_window_set_decorated(gtk_, FALSE);
    gtk_window_set_resizable(gtk_, FALSE);
  } else {
    gtk_window_set_resizable(gtk_, spec_.resizable ? TRUE : FALSE);
  }
  // The drawing surface is named by the window's title, where it has one.
  if (!spec_.title.empty())
    gtk_accessible_update_property(GTK_ACCESSIBLE(canvas_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   state_.Utf8(spec_.title).c_str(), -1);
  Install();
  // Realizing creates the X window without showing it. The placement below needs that window, and
  // done now it takes effect before the user sees anything.
  gtk_widget_realize(GTK_WIDGET(gtk_));
  // The client's top-left at its screen point (the pad covers its monitor).
  x11::MoveTo(gtk_, spec_.client.left, spec_.client.top);
  if (pad) x11::KeepAbove(gtk_);  // asked before the window is shown
  return true;
}

void HandwritingSession::Install() {
  auto* legacy = gtk_event_controller_legacy_new();
  On<gboolean, GtkEventControllerLegacy*, GdkEvent*>(
      legacy, "event", [this](GtkEventControllerLegacy*, GdkEvent* event) -> gboolean {
        OnLegacyEvent(event);
        // FALSE lets the event travel on, so the stylus gesture on the same canvas still gets to
        // see it.
        return FALSE;
      });
  gtk_widget_add_controller(canvas_, legacy);

  auto* stylus = gtk_gesture_stylus_new();
  auto pen = [this](GtkGestureStylus* gesture, ui::PenKind kind, double x, double y) {
    if (kind == ui::PenKind::Move) {
      // The samples GTK folded into this one, oldest first.
      GdkTimeCoord* backlog = nullptr;
      guint count = 0;
      if (gtk_gesture_stylus_get_backlog(gesture, &backlog, &count)) {
        for (guint i = 0; i < count; ++i) {
          const GdkTimeCoord& sample = backlog[i];
          if ((sample.flags & GDK_AXIS_FLAG_X) == 0 || (sample.flags & GDK_AXIS_FLAG_Y) == 0)
            continue;
          const double p =
              (sample.flags & GDK_AXIS_FLAG_PRESSURE) != 0 ? sample.axes[GDK_AXIS_PRESSURE] : 0;
          Pen(kind, sample.axes[GDK_AXIS_X], sample.axes[GDK_AXIS_Y], p);
        }
        g_free(backlog);
      }
    }
    double pressure = 0;
    // A pen without a pressure axis counts as fully pressed on Down and Move, and as lifted on Up.
    if (!gtk_gesture_stylus_get_axis(gesture, GDK_AXIS_PRESSURE, &pressure))
      pressure = kind == ui::PenKind::Up ? 0 : 1;
    Pen(kind, x, y, pressure);
  };
  On<void, GtkGestureStylus*, double, double>(
      stylus, "down",
      [pen](GtkGestureStylus* g, double x, double y) { pen(g, ui::PenKind::Down, x, y); });
  On<void, GtkGestureStylus*, double, double>(
      stylus, "motion",
      [pen](GtkGestureStylus* g, double x, double y) { pen(g, ui::PenKind::Move, x, y); });
  On<void, GtkGestureStylus*, double, double>(
      stylus, "up",
      [pen](GtkGestureStylus* g, double x, double y) { pen(g, ui::PenKind::Up, x, y); });
  gtk_widget_add_controller(canvas_, GTK_EVENT_CONTROLLER(stylus));

  // Attached to the window and not to the canvas, so keys arrive wherever the focus is inside it.
  auto* keys = gtk_event_controller_key_new();
  On<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
      keys, "key-pressed",
      [this](GtkEventControllerKey*, guint keyval, guint, GdkModifierType) -> gboolean {
        const int key = VirtualKeyOf(keyval);
        if (key == 0) return FALSE;
        Call([&] { window_.Key(key); });
        return TRUE;
      });
  gtk_widget_add_controller(GTK_WIDGET(gtk_), keys);

  On<gboolean, GtkWindow*>(gtk_, "close-request", [this](GtkWindow*) -> gboolean {
    Call([&] { window_.Closed(); });
    return TRUE;  // the window ends when the control closes it
  });
}

bool HandwritingSession::Run() {
  if (!Open()) {
    Teardown();
    return false;
  }
  // Assigned before Attach(), where the control may already ask for handle().
  handle_ = state_.nextHandwritingHandle;
  state_.nextHandwritingHandle += 0x10;
  state_.handwriting = gtk_;
  state_.handwritingCanvas = canvas_;
  state_.handwritingHandle = handle_;

  // Set before the call, so that Teardown() still detaches the control when Attach() throws
  // halfway.
  attached_ = true;
  busy_ = true;
  try {
    window_.Attach(this);
  } catch (...) {
    done_ = true;
  }
  busy_ = false;
  // A size asked for during Attach() is applied and the full picture made before Present(), so the
  // window does not first appear empty or at the wrong size.
  ApplyResize();
  Repaint(true);

  const int fd = [&] {
    try {
      return window_.TabletDescriptor();
    } catch (...) {
      return -1;
    }
  }();
  if (fd >= 0) {
    tabletSource_ = g_unix_fd_add(
        fd, G_IO_IN,
        [](int, GIOCondition, gpointer data) noexcept -> gboolean {
          auto* self = static_cast<HandwritingSession*>(data);
          self->Call([self] { self->window_.TabletReady(); });
          // The descriptor stays watched, and GLib calls again for as long as it has data to read.
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  state_.modal.push_back(gtk_);
  state_.Present(gtk_, spec_.kind == ui::HandwritingKind::Pad);
  gtk_widget_grab_focus(canvas_);
  // Runs a nested main loop. It returns when done_ is set or when the display is lost; if Attach()
  // failed, done_ is already true.
  state_.RunUntil(done_);
  state_.modal.pop_back();
  if (!done_) {
    // The display went away: the window is closed as by its close box.
    Call([&] { window_.Closed(); });
    done_ = true;
  }
  Teardown();
  return true;
}

void HandwritingSession::Teardown() {
  // Sources go first, since a callback that fired after this point would reach into a session
  // being taken apart.
  if (allocationIdle_ != 0) {
    g_source_remove(allocationIdle_);
    allocationIdle_ = 0;
  }
  if (tabletSource_ != 0) {
    g_source_remove(tabletSource_);
    tabletSource_ = 0;
  }
  if (attached_) {
    // Cleared before the call, so that events set off by detaching are refused by Call().
    attached_ = false;
    // This also runs from the destructor, where an escaping exception would end the program.
    try {
      window_.Attach(nullptr);
    } catch (...) {
    }
  }
  if (state_.handwriting == gtk_ && gtk_ != nullptr) {
    state_.handwriting = nullptr;
    state_.handwritingCanvas = nullptr;
    state_.handwritingHandle = 0;
  }
  if (gtk_ != nullptr) {
    VelumarCanvas* canvas = AsCanvas(canvas_);
    // The canvas may be allocated again or outlive the session while closing; its data pointer
    // would then lead to a destroyed object.
    canvas->onAllocate = nullptr;
    state_.Close(gtk_);
    g_object_unref(gtk_);
    gtk_ = nullptr;
    canvas_ = nullptr;
  }
}

}  // namespace

bool GtkUi::RunHandwritingWindow(const ui::HandwritingWindowSpec& spec,
                                 ui::HandwritingWindow& window) {
  // One handwriting window at a time.
  if (state_->handwriting != nullptr || state_->lost) return false;
  // The session lives on this stack frame for the whole nested loop, so the raw pointers held by
  // the signal handlers and sources stay valid until Run() has torn them down.
  HandwritingSession session(*state_, spec, window);
  return session.Run();
}

}  // namespace velumar::desktop
