// User-interface services the control needs: message boxes, named modal
// dialogs with fields and lists, popup menus, cursors and one-shot timers.
// Texts are ANSI (the process code page). The headless host answers them with
// its scripted user; a desktop implementation shows real windows.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/device_context.h"

namespace velumar::ui {

enum class Icon { None, Error, Warning, Information, Question, Topmost };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

// The window a message box belongs to: none, the dialog that is open (the
// list dialogs' boxes), or the control's window.
enum class Owner { None, Dialog, Control };

struct MessageBoxRequest {
  std::string text;
  std::string title;
  Icon icon = Icon::None;
  Buttons buttons = Buttons::Ok;
  Owner owner = Owner::None;
  bool topmost = false;    // stays above other windows
  bool taskModal = false;  // blocks every window of the program until answered
};

struct DialogField {
  std::string name;     // the field's key for the scripted user ("password", "user", ...)
  std::string label;    // the label shown beside it
  std::string value;    // initial text
  bool secret = false;  // typed text never shown or logged
  size_t maxBytes = 0;  // 0: no limit
  // The edit box takes only the digits 0-9: any other typed character is
  // dropped (the rest of the text is kept, in order).
  bool digitsOnly = false;
};

struct DialogColumn {
  std::string title;
  int width = 0;
};

// Called with a field's name and its new text whenever the text changes;
// returns the row to select, or none to keep the selection.
using FieldChangeHandler =
    std::function<std::optional<int>(const std::string& field, const std::string& text)>;

struct DialogRequest {
  int id = 0;  // resource id of the dialog (201 password, 219 login, ...)
  std::string title;
  // The window the dialog is centred on and modal for: the control's
  // container window or an open handwriting window; 0 for the work area.
  intptr_t ownerWindow = 0;
  std::vector<std::string> texts;  // static texts in order (prompt lines, group captions)
  std::vector<DialogField> fields;
  std::vector<DialogColumn> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> buttons;  // captions, e.g. "确定", "取消"
  // What pressing each button other than OK and Cancel puts in the result's
  // "button" field, by index ("" or none: nothing), e.g. "verify".
  std::vector<std::string> buttonKeys;
  FieldChangeHandler onFieldChange;  // unset: typing selects nothing
  // The row selected when the dialog opens (-1: none). It is the result's
  // row unless the user selects another one.
  int initialRow = -1;
};

struct DialogResult {
  enum class Button { Ok, Cancel, DoubleClick };
  Button button = Button::Cancel;
  std::map<std::string, std::string> fields;  // by DialogField::name
  int row = -1;                               // selected or double-clicked row, -1 none
  // Which of the request's buttons was pressed: its index in
  // DialogRequest::buttons; -1 when the dialog closed without one (Esc, the
  // window's close box, a double-click in the list, no answer).
  int buttonIndex = -1;

  // Secrets typed into the dialog are wiped when the result is dropped.
  ~DialogResult();
  DialogResult() = default;
  DialogResult(const DialogResult&) = default;
  DialogResult& operator=(const DialogResult&) = default;
  DialogResult(DialogResult&&) = default;
  DialogResult& operator=(DialogResult&&) = default;
};

// Called for OK and double-click; returns true to close the dialog, false to
// keep it open (the user then answers again). Cancel always closes.
using DialogHandler = std::function<bool(const DialogResult&)>;

struct MenuItem {
  int command = 0;  // 0: separator
  std::string text;
  bool checked = false;
  bool disabled = false;
};

// The platform's open-file dialog: a title, filter pairs (description and
// pattern), the longest path it may give and whether the file must exist.
struct OpenFileRequest {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  size_t maxPathBytes = 260;
  bool mustExist = true;
};

using TimerCallback = std::function<void()>;

// A child window as window enumeration reports it.
struct ChildWindow {
  intptr_t handle = 0;
  std::string className;
};

// Window messages of the pointer and the keyboard.
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmChar = 0x0102;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysKeyUp = 0x0105;
inline constexpr uint32_t kWmSysChar = 0x0106;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmRButtonDblClk = 0x0206;
inline constexpr uint32_t kWmMButtonDown = 0x0207;
inline constexpr uint32_t kWmMButtonUp = 0x0208;
inline constexpr uint32_t kWmMButtonDblClk = 0x0209;
// wParam flags of pointer messages: the buttons and keys held.
inline constexpr uintptr_t kMkLButton = 0x0001;
inline constexpr uintptr_t kMkRButton = 0x0002;
inline constexpr uintptr_t kMkShift = 0x0004;
inline constexpr uintptr_t kMkControl = 0x0008;
inline constexpr uintptr_t kMkMButton = 0x0010;

// A pointer message's lParam: client coordinates as two signed 16-bit halves.
constexpr intptr_t PointParam(int32_t x, int32_t y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                               static_cast<uint16_t>(x));
}
constexpr gdi::Point PointOfParam(intptr_t lParam) {
  return {static_cast<int16_t>(static_cast<uint16_t>(lParam & 0xFFFF)),
          static_cast<int16_t>(static_cast<uint16_t>((lParam >> 16) & 0xFFFF))};
}

// Cursor ids: the control's seal cursor (the desktop's "move" cursor) and the
// system's north-west/south-east sizing arrow.
inline constexpr int kSealCursor = 1002;
inline constexpr int kSizeNwseCursor = 32642;

// A drawing context over the whole screen (its origin the screen's), for
// frames drawn while the pointer drags. Released when dropped.
class ScreenContext {
 public:
  virtual ~ScreenContext() = default;
  virtual gdi::DeviceContext& dc() = 0;
};

// A shown tooltip window: its screen position, its picture (the whole
// window) and its shape (0xFFFFFF balloon, 0x808080 shadow only, 0x000000
// unpainted, so a desktop can show only the painted pixels).
struct TipWindowShow {
  gdi::Point at;
  const gdi::Surface* picture = nullptr;
  const gdi::Surface* shape = nullptr;
  int32_t direction = 0;
  std::string text;  // the markup shown, for records
};
// Pointer messages over a shown tooltip window, in its client coordinates.
using TipPointerHandler =
    std::function<void(uint32_t message, uintptr_t wParam, gdi::Point client)>;

// ---- Screen ----

// The screen as the desktop arranges it: each monitor's rectangle in screen
// pixels (the whole monitor, taskbars included), which one is the primary,
// and the virtual screen (the smallest rectangle holding every monitor; its
// width and height are the virtual-screen size).
struct ScreenLayout {
  std::vector<gdi::Rect> monitors;
  size_t primary = 0;  // index into monitors
  gdi::Rect virtualScreen;
};

// Virtual-key codes the handwriting windows act on (Key()).
inline constexpr int kVkReturn = 0x0D;
inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkLeft = 0x25;
inline constexpr int kVkUp = 0x26;
inline constexpr int kVkRight = 0x27;
inline constexpr int kVkDown = 0x28;

// Cursors of the handwriting windows: the pen and the eraser.
inline constexpr int kPenCursor = 207;
inline constexpr int kEraserCursor = 382;

// ---- Handwriting windows ----
//
// The control shows two kinds of handwriting window, one at a time, each for
// the length of one RunHandwritingWindow call:
// - the pad: borderless, topmost, above every other window, covering one
//   monitor exactly (spec.client is that monitor's rectangle). It carries a
//   small floating tool palette that the control draws into the pad's picture
//   itself (PaletteRect() says where); the platform draws no palette.
// - the popup: a modal dialog window (owner spec.owner, 0 for none) with the
//   title spec.title and the icon spec.icon; spec.client is its client area
//   on screen, the platform adds its own frame (title bar, borders) around it.
//   The user may resize it only when spec.resizable is true.
//
// Who draws what: the control draws every pixel of the client area into
// Picture(); the platform shows Picture() 1:1 at the client's top-left and
// draws nothing of its own inside the client (no background, no controls).
// The platform's own parts are the popup's frame and the pointer cursor.
//
// Coordinates: client pixels with (0, 0) at the client's top-left corner, x to
// the right, y down. Pointer events for the popup are in its client
// coordinates (the 40-pixel toolbar band at its top included); for the pad,
// events inside PaletteRect() go to the palette in palette-local
// coordinates (0, 0 its top-left), all others to the pad in pad client
// coordinates. A press starts a drag: its moves and its release go to the
// target that got the press, even outside it, until the buttons are up.
//
// Repainting: after every call into the window (Mouse, Key, Resized,
// TabletReady, Closed) and after any nested dialog or menu returns, the
// platform calls TakeDirty() and repaints that rectangle (client
// coordinates, clipped to Picture()) from Picture(). Picture() may be
// reallocated by Resized(); fetch it again for each repaint. At open the
// whole picture is shown.
//
// Closing: the window asks to close through HandwritingFrame::Close (accept
// or cancel); the platform then hides it and returns from
// RunHandwritingWindow once the call in progress has returned. When the user
// closes the popup from its frame (close box, Alt+F4) the platform calls
// Closed() instead; the window cancels and calls Close().
//
// Threading: everything runs on the thread that called
// RunHandwritingWindow (the UI thread), which runs a nested event loop until
// the window closes. The window's methods are never called concurrently or
// after RunHandwritingWindow returned. Dialogs, menus and message boxes the
// window opens from inside a call (RunDialog, TrackPopupMenu, ChooseColour,
// ShowMessage) are modal nested calls on the same thread, owned by
// HandwritingFrame::handle().

enum class HandwritingKind { Pad, Popup };

struct HandwritingWindowSpec {
  HandwritingKind kind = HandwritingKind::Popup;
  gdi::Rect client;        // the client area on screen
  std::string title;       // popup: "手写签批窗口"; pad: empty
  int icon = 0;            // popup: icon resource 202; pad: 0
  bool resizable = false;  // popup only
  intptr_t owner = 0;      // popup: the window it is modal for (0 none)
  // The size of the window's drawing buffer (for records; the picture has
  // the client's size).
  int32_t canvasWidth = 0, canvasHeight = 0;
};

// Where a pointer event lands.
enum class HandwritingTarget { Pad, Palette, Popup };
enum class MouseKind { Move, LeftDown, LeftUp, RightDown, RightUp, Wheel };
// A pen's tip touching the surface, moving (touching or hovering) and lifted.
enum class PenKind { Down, Move, Up };

// What the platform offers a shown handwriting window.
class HandwritingFrame {
 public:
  virtual ~HandwritingFrame() = default;
  // The window's handle: the owner of its dialogs and menus, and the window
  // the tablet's packets are checked against.
  virtual intptr_t handle() const = 0;
  // The client area on screen now (the popup moves with its frame).
  virtual gdi::Rect ClientRect() const = 0;
  // Sets the client size (the popup shrinking to its monitor); the platform
  // calls Resized() with the size it applied.
  virtual void ResizeClient(int32_t width, int32_t height) = 0;
  // Ends the window: RunHandwritingWindow returns after the current call.
  virtual void Close() = 0;
  // The window under a screen point: this one, another window of this
  // program (then its handle and the point in its client coordinates), or
  // one of another program or none (`foreign`).
  struct Under {
    bool self = false;
    bool foreign = true;
    intptr_t window = 0;
    gdi::Point client;
  };
  virtual Under WindowAt(gdi::Point screen) = 0;
};

// The control's side of a shown handwriting window.
class HandwritingWindow {
 public:
  virtual ~HandwritingWindow() = default;
  // Called first, before any other call, with the frame the window uses
  // until it closes; called with null when it closed.
  virtual void Attach(HandwritingFrame* frame) = 0;
  // The whole client as it must look now, of the client's size: the pad's
  // view with the palette drawn in place, or the popup's toolbar band (rows
  // 0..39) over its canvas.
  virtual const gdi::Surface& Picture() = 0;
  // The client rectangle changed since the last call, or none; polled after
  // every call into the window.
  virtual std::optional<gdi::Rect> TakeDirty() = 0;
  // The palette's rectangle in pad client coordinates; none for the popup.
  virtual std::optional<gdi::Rect> PaletteRect() const = 0;
  // A pointer event: `x`, `y` in the target's coordinates (see above),
  // `buttons` the MK_ flags held (kMkLButton...) as the event's wParam,
  // `wheel` the wheel delta for MouseKind::Wheel (120 a notch, positive away
  // from the user), 0 otherwise.
  virtual void Mouse(HandwritingTarget target, MouseKind kind, int32_t x, int32_t y,
                     uint32_t buttons, int32_t wheel) = 0;
  // A pen sample the desktop reads itself (a stylus of the windowing system,
  // not an open tablet context): `x`, `y` in the target's coordinates as for
  // Mouse(), `pressure` 0..1024, `touching` whether the tip is on the surface
  // (hovering moves have pressure 0). By default the pen acts as the mouse's
  // left button.
  virtual void Pen(HandwritingTarget target, PenKind kind, int32_t x, int32_t y, int32_t pressure,
                   bool touching) {
    (void)pressure;
    const MouseKind mouse = kind == PenKind::Down ? MouseKind::LeftDown
                            : kind == PenKind::Up ? MouseKind::LeftUp
                                                  : MouseKind::Move;
    Mouse(target, mouse, x, y,
          touching && kind != PenKind::Up ? static_cast<uint32_t>(kMkLButton) : 0u, 0);
  }
  // A key pressed while the window has the focus: a virtual-key code
  // (kVkReturn, kVkEscape, the arrows...).
  virtual void Key(int key) = 0;
  // The popup's client area has this size now (the user resized it, or
  // after ResizeClient).
  virtual void Resized(int32_t width, int32_t height) = 0;
  // The user closed the window from its frame.
  virtual void Closed() = 0;
  // The open tablet context's descriptor (-1 when it has none or hands its
  // packets over itself): while the window is shown the platform watches it
  // and calls TabletReady() when it becomes readable.
  virtual int TabletDescriptor() const = 0;
  // Handles every packet the tablet context holds.
  virtual void TabletReady() = 0;
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  virtual Answer ShowMessage(const MessageBoxRequest& request) = 0;
  // Runs a modal dialog until it closes; the result is that of the closing answer.
  virtual DialogResult RunDialog(const DialogRequest& request, const DialogHandler& onAccept) = 0;
  // Returns the chosen command, 0 when the menu was dismissed.
  virtual int TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y) = 0;
  virtual void SetCursor(int cursorId) = 0;
  // One-shot timer; returns a non-zero id.
  virtual uint32_t SetTimer(uint32_t milliseconds, TimerCallback callback) = 0;
  virtual void KillTimer(uint32_t id) = 0;
  // The child windows of `parent` in enumeration order; none by default.
  virtual std::vector<ChildWindow> ChildWindows(intptr_t parent) {
    (void)parent;
    return {};
  }
  // The pointer's position on the screen.
  virtual gdi::Point CursorPosition() { return {}; }
  // Where a window's client area begins on the screen.
  virtual gdi::Point ClientOrigin(intptr_t window) {
    (void)window;
    return {};
  }
  // A drawing context over the screen; none where the screen cannot be drawn on.
  virtual std::unique_ptr<ScreenContext> GetScreenContext() { return nullptr; }
  // Opens a file (a UTF-8 path) with the desktop's viewer for its type and
  // returns once the viewer closed; false when no viewer ran.
  virtual bool OpenWithViewer(const std::string& path) {
    (void)path;
    return false;
  }
  // The open-file dialog: the chosen ANSI path, or nothing for Cancel. A
  // platform without the dialog shows nothing and answers nothing.
  virtual std::optional<std::string> OpenFile(const OpenFileRequest& request) {
    (void)request;
    return std::nullopt;
  }
  // Sends a message to a window and returns when it was handled.
  virtual void SendWindowMessage(intptr_t window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
    (void)window, (void)message, (void)wParam, (void)lParam;
  }
  // A one-shot timer that keeps nothing alive: a program waiting only for
  // such timers may end.
  virtual uint32_t SetIdleTimer(uint32_t milliseconds, TimerCallback callback) {
    return SetTimer(milliseconds, std::move(callback));
  }
  // The monitors' screen rectangles, the primary first.
  virtual std::vector<gdi::Rect> Monitors() { return {gdi::Rect{0, 0, 1280, 1024}}; }
  // A tooltip window owned by `owner`: topmost, never activated, hidden
  // until shown. 0 when none can be made (the caller then has no tooltip).
  virtual intptr_t CreateTipWindow(intptr_t owner, TipPointerHandler onPointer) {
    (void)owner, (void)onPointer;
    return 0;
  }
  virtual void ShowTipWindow(intptr_t tip, const TipWindowShow& show) { (void)tip, (void)show; }
  virtual void HideTipWindow(intptr_t tip) { (void)tip; }
  virtual void DestroyTipWindow(intptr_t tip) { (void)tip; }
  // The monitors, the primary and the virtual screen. By default the
  // monitors of Monitors(), the first the primary.
  virtual ScreenLayout Screen();
  // The browser window's client rectangle on screen for the control's
  // container window; none when it is not known.
  virtual std::optional<gdi::Rect> ContainerRect(intptr_t window) {
    (void)window;
    return std::nullopt;
  }
  // A 24-bit copy of the screen's pixels within `rect` (screen
  // coordinates), parts off every monitor white; none where the screen
  // cannot be read.
  virtual std::optional<gdi::Surface> CaptureScreen(const gdi::Rect& rect) {
    (void)rect;
    return std::nullopt;
  }
  // Moves the pointer to a screen point; false when it cannot be moved.
  virtual bool MovePointer(int32_t x, int32_t y) {
    (void)x, (void)y;
    return false;
  }
  // The colour dialog, opened with `initial` (COLORREF 0x00BBGGRR): the
  // chosen colour, or none for Cancel or where there is no colour dialog.
  virtual std::optional<gdi::ColorRef> ChooseColour(gdi::ColorRef initial, intptr_t owner) {
    (void)initial, (void)owner;
    return std::nullopt;
  }
  // Shows a handwriting window (see above) and returns when it closed: true;
  // false when no window could be shown (the window was never attached).
  virtual bool RunHandwritingWindow(const HandwritingWindowSpec& spec, HandwritingWindow& window) {
    (void)spec, (void)window;
    return false;
  }
};

// No user at all (verifying saved pages, benchmarks): every message box and
// dialog is dismissed unseen, menus choose nothing, timers never fire.
class AbsentUser final : public UiServices {
 public:
  Answer ShowMessage(const MessageBoxRequest&) override { return Answer::Cancel; }
  DialogResult RunDialog(const DialogRequest&, const DialogHandler&) override { return {}; }
  int TrackPopupMenu(const std::vector<MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  uint32_t SetTimer(uint32_t, TimerCallback) override { return ++lastTimer_; }
  void KillTimer(uint32_t) override {}

 private:
  uint32_t lastTimer_ = 0;
};

}  // namespace velumar::ui
