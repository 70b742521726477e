// The user of the headless host: UI services whose answers come from a queue
// that page tests fill, which record everything shown, and whose timers run
// on a virtual clock. Texts are ANSI, like every UI text.
//
// Answers are consumed in order:
// - a dialog takes the next answer; an answer that the dialog's handler does
//   not accept (the dialog stays open) is followed by the next one; with none
//   left the dialog is cancelled;
// - a message box offering a choice (OK/Cancel, Yes/No...) takes the next
//   answer's button; a message box with only OK consumes nothing; with no
//   answer queued it takes its first button;
// - the open-file dialog takes the next answer's file; another answer or
//   none cancels it;
// - a popup menu takes the next answer's command (or the item with the
//   answer's text, or its menu answer: the enabled item with that text, or
//   that text followed by its "(&X)"; "" or no such item dismisses it); with
//   none queued it is dismissed;
// - the desktop's viewer takes an answer only when it is an open answer that
//   makes it fail; otherwise it opens the file and closes, consuming nothing.
// - the colour dialog takes the next answer: OK with a colour chooses it,
//   anything else or none cancels;
// - a dialog's pressed button (DialogResult::buttonIndex) is the answer's
//   `buttonIndex` when it names one of the dialog's buttons (the button is
//   then OK for the dialog's handler); else OK and Yes press the first
//   button, Cancel and No the one captioned "取消" (none without it).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/ui.h"

namespace velumar::scripted {

struct UserAnswer {
  enum class Kind {
    Text,     // types `text` into the dialog's first field and presses OK
    Button,   // presses `button` after typing `fields`, with `row` selected
    Command,  // chooses a menu command
    Menu,     // chooses the menu item with `text` (with or without its "(&X)"); "" dismisses
    Open,     // the desktop's viewer fails to open the file
    File,     // picks the file `text` in the open-file dialog
  };
  enum class Button { Ok, Cancel, DoubleClick, Yes, No };

  Kind kind = Kind::Button;
  std::string text;
  Button button = Button::Ok;
  // Typed text by field name; the dialog's change handler sees each field in
  // this order before the button is pressed.
  std::map<std::string, std::string> fields;
  int row = -1;  // the row selected when the button is pressed; -1: the dialog's selection
  int buttonIndex = -1;  // presses the dialog's button at this index; -1: by `button`
  std::optional<uint32_t> colour;  // the colour chosen in the colour dialog (COLORREF)
  // A Button answer may name the dialog button it presses by its caption
  // ("总是允许"); that counts as OK with the button's index in the result.
  std::string caption;
  int command = 0;
  // How long the user takes (real time) before giving this answer.
  int waitMilliseconds = 0;

  ~UserAnswer();
  UserAnswer() = default;
  UserAnswer(const UserAnswer&) = default;
  UserAnswer& operator=(const UserAnswer&) = default;
  UserAnswer(UserAnswer&&) = default;
  UserAnswer& operator=(UserAnswer&&) = default;
};

// One thing the user was shown. Secret fields' values never appear here.
struct Shown {
  // "message", "dialog", "menu", "open" (the desktop's viewer), "file",
  // "colour", "handwriting", "tip" or "tiphide"
  std::string kind;
  int64_t at = 0;            // virtual milliseconds when it was shown
  int id = 0;                // dialog resource id
  intptr_t ownerWindow = 0;  // the window a dialog is modal for
  std::string title;
  std::string text;  // message text
  ui::Icon icon = ui::Icon::None;
  ui::Buttons buttons = ui::Buttons::Ok;
  ui::Owner owner = ui::Owner::None;  // message owner
  bool topmost = false;
  bool taskModal = false;
  std::vector<std::string> texts;              // dialog static texts
  std::vector<std::string> fields;             // dialog field names
  std::vector<std::string> labels;             // their labels
  std::map<std::string, std::string> values;   // initial values of fields that are not secret
  std::vector<std::string> columns;            // list column titles
  std::vector<std::vector<std::string>> rows;  // list rows
  std::vector<std::string> captions;           // dialog button captions
  // "tip": the window's screen position (x, y), its shown size and
  // direction, and copies of its picture and shape as painted.
  int32_t width = 0, height = 0, direction = 0;
  std::optional<gdi::Surface> picture, shape;
  std::vector<std::string> items;              // menu item texts ("" for a separator)
  std::vector<int> commands;                   // menu item commands (0 for a separator)
  std::vector<bool> checked;                   // menu items shown checked
  int initialRow = -1;                         // dialog: the row selected at open
  uint32_t colour = 0;                         // colour dialog: the initial colour
  std::vector<std::string> filters;  // open-file filters: description, pattern, description, ...
  int x = 0, y = 0;                            // menu position; handwriting: client on screen
  // "handwriting": "pad" or "popup", the canvas size and the pad's palette
  // on screen (x, y, width, height).
  std::string window;
  int32_t canvasWidth = 0, canvasHeight = 0;
  std::optional<gdi::Rect> palette;
  std::string file;                            // viewer: the file (UTF-8 path)
  std::vector<uint8_t> bytes;                  // viewer: the file's bytes when it was opened
};

// The names host.shown gives a message box's owner, icon and buttons.
const char* OwnerName(ui::Owner owner);
const char* IconName(ui::Icon icon);
const char* ButtonsName(ui::Buttons buttons);

// One-shot timers due on a manual clock, run in order of due time (then of
// arming). A callback may arm and kill timers.
class TimerQueue {
 public:
  explicit TimerQueue(clock::ManualClock& clock) : clock_(clock) {}

  // `idle` timers keep nothing alive: empty() and running until idle leave
  // them pending when no other timer is.
  uint32_t Set(uint32_t milliseconds, ui::TimerCallback callback, bool idle = false);
  void Kill(uint32_t id);
  bool empty() const;
  size_t size() const { return timers_.size(); }
  // When the earliest timer (idle ones too) is due; nothing when none is set.
  std::optional<int64_t> NextDue() const;
  // Runs every timer (idle ones too) due at `now` or before, in order of due
  // time, moving the clock to each; a timer armed meanwhile that is due by
  // `now` runs too. Leaves the clock at `now`. Returns the number run.
  size_t RunDue(int64_t now);
  // Moves the clock to the earliest timer and runs it; false when none is pending.
  bool RunNext();
  // Runs timers until none is pending, `stop` says so, or `maxRuns` ran.
  // Returns the number run.
  size_t RunUntilIdle(size_t maxRuns, const std::function<bool()>& stop = {});

 private:
  struct Timer {
    int64_t due;
    uint64_t order;
    uint32_t id;
    ui::TimerCallback callback;
    bool idle;
  };
  clock::ManualClock& clock_;
  std::vector<Timer> timers_;
  uint32_t nextId_ = 1;
  uint64_t nextOrder_ = 0;
};

class ScriptedUser final : public ui::UiServices {
 public:
  explicit ScriptedUser(clock::ManualClock& clock) : clock_(clock), timers_(clock) {}

  // Answers pushed while real windows answer are dropped.
  void Push(UserAnswer answer) {
    if (face_ == nullptr) answers_.push_back(std::move(answer));
  }
  // Real windows answer instead of the queue (the desktop host): what is
  // shown is still recorded, timers run on the face's main loop and clock,
  // and the screen, pointer and tooltip windows are the face's.
  void SetFace(ui::UiServices* face) { face_ = face; }
  ui::UiServices* face() const { return face_; }
  size_t pendingAnswers() const { return answers_.size(); }
  const std::vector<Shown>& shown() const { return shown_; }
  // Called with each record as it is added (the host mirrors it into script).
  std::function<void(const Shown&)> onShown;
  // Called with true when a message box, dialog or menu starts waiting for
  // the user and with false when it is done (calls nest).
  std::function<void(bool)> onWaiting;
  int cursor() const { return cursor_; }
  TimerQueue& timers() { return timers_; }

  // Told of an answer that fit nothing shown (one line, UTF-8).
  std::function<void(const std::string&)> onComplaint;

  // The virtual screen (one monitor, white, 1280 x 1024 by default), the page
  // window's client origin on it and the pointer's position.
  bool SetScreenSize(int32_t width, int32_t height);
  const gdi::Surface& screen() const { return screen_; }
  void SetWindowOrigin(gdi::Point origin) { windowOrigin_ = origin; }
  // The container's client size; none: from the origin to the screen's
  // bottom-right.
  void SetContainerSize(std::optional<gdi::Point> size) { containerSize_ = size; }
  std::optional<gdi::Rect> ContainerRect(intptr_t window) override;
  // Copies the virtual screen's pixels (white off the screen).
  std::optional<gdi::Surface> CaptureScreen(const gdi::Rect& rect) override;
  bool MovePointer(int32_t x, int32_t y) override {
    cursorPosition_ = {x, y};
    return face_ != nullptr ? face_->MovePointer(x, y) : true;
  }

  // Handwriting windows: each is recorded as "handwriting", then
  // `onHandwritingWindow` runs with the record while the window is open;
  // the window is driven through the Handwriting* calls below. When the hook
  // returns (or without one) a window still open gets Escape (the pad) or a
  // close from its frame (the popup), so no run waits for ever.
  std::function<void(const Shown&)> onHandwritingWindow;
  bool RunHandwritingWindow(const ui::HandwritingWindowSpec& spec,
                            ui::HandwritingWindow& window) override;
  // The open window's kind, or none.
  std::optional<ui::HandwritingKind> handwritingKind() const;
  // A pointer event for the open window; false when none is open or the
  // target is not one of its parts ("pad" and "palette" for the pad, "popup").
  bool HandwritingMouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
                        uint32_t buttons, int32_t wheel);
  bool HandwritingKey(int key);
  // A copy of the open window's picture; none without a window.
  std::optional<gdi::Surface> HandwritingPicture();
  void SetCursorPosition(gdi::Point at) {
    cursorPosition_ = at;
    cursorSet_ = true;
  }
  // The last position scripted input put the pointer at; before any, the
  // face's pointer.
  gdi::Point CursorPosition() override {
    return face_ != nullptr && !cursorSet_ ? face_->CursorPosition() : cursorPosition_;
  }
  gdi::Point ClientOrigin(intptr_t window) override {
    return face_ != nullptr ? face_->ClientOrigin(window) : windowOrigin_;
  }
  std::unique_ptr<ui::ScreenContext> GetScreenContext() override;
  bool OpenWithViewer(const std::string& path) override;
  // Messages sent to a page window (anything but an overlay) go here.
  std::function<void(intptr_t, uint32_t, uintptr_t, intptr_t)> onPageWindowMessage;

  ui::Answer ShowMessage(const ui::MessageBoxRequest& request) override;
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override;
  int TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) override;
  // Takes the next answer: a File answer picks its path, anything else or
  // none cancels.
  std::optional<std::string> OpenFile(const ui::OpenFileRequest& request) override;
  // Recorded as "colour" with the initial colour.
  std::optional<gdi::ColorRef> ChooseColour(gdi::ColorRef initial, intptr_t owner) override;
  void SetCursor(int cursorId) override {
    cursor_ = cursorId;
    if (face_ != nullptr) face_->SetCursor(cursorId);
  }
  uint32_t SetTimer(uint32_t milliseconds, ui::TimerCallback callback) override {
    if (face_ != nullptr) return face_->SetTimer(milliseconds, std::move(callback));
    return timers_.Set(milliseconds, std::move(callback));
  }
  void KillTimer(uint32_t id) override {
    if (face_ != nullptr)
      face_->KillTimer(id);
    else
      timers_.Kill(id);
  }
  uint32_t SetIdleTimer(uint32_t milliseconds, ui::TimerCallback callback) override {
    if (face_ != nullptr) return face_->SetIdleTimer(milliseconds, std::move(callback));
    return timers_.Set(milliseconds, std::move(callback), true);
  }
  std::vector<gdi::Rect> Monitors() override;
  // Monitors of the virtual screen; none given: the whole screen.
  void SetMonitors(std::vector<gdi::Rect> monitors) { monitors_ = std::move(monitors); }

  // Tooltip windows: shown ones are recorded as "tip", hidden ones as
  // "tiphide"; a pointer message at a screen point inside a shown one goes
  // to it (true) instead of the page.
  intptr_t CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) override;
  void ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) override;
  void HideTipWindow(intptr_t tip) override;
  void DestroyTipWindow(intptr_t tip) override;
  bool RouteToTip(uint32_t message, uintptr_t wParam, gdi::Point screen);

  // Activation overlays ("Internet Explorer_ObjectOverlay") over every window
  // of the page: each closes after `clicksToClose` clicks (press then
  // release); a count below 1 never closes.
  void AddOverlay(int clicksToClose);
  struct WindowMessage {
    intptr_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  // Every message sent to a window, in order.
  const std::vector<WindowMessage>& windowMessages() const { return windowMessages_; }
  std::vector<ui::ChildWindow> ChildWindows(intptr_t parent) override;
  void SendWindowMessage(intptr_t window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override;

 private:
  void Record(Shown shown);
  class Frame;
  // After every call into the open window: takes its dirty rectangle.
  void AfterWindowCall();
  std::optional<UserAnswer> Next();

  clock::ManualClock& clock_;
  gdi::Surface screen_;
  gdi::Point windowOrigin_;
  std::optional<gdi::Point> containerSize_;
  struct OpenWindow {
    ui::HandwritingWindowSpec spec;
    ui::HandwritingWindow* window = nullptr;
    Frame* frame = nullptr;
  };
  std::optional<OpenWindow> open_;
  intptr_t nextHandwriting_ = 0x40010;
  gdi::Point cursorPosition_;
  std::deque<UserAnswer> answers_;
  std::vector<Shown> shown_;
  TimerQueue timers_;
  int cursor_ = 0;
  ui::UiServices* face_ = nullptr;
  bool cursorSet_ = false;
  struct Overlay {
    intptr_t handle;
    int clicksLeft;  // negative: never closes
    bool pressed = false;
  };
  std::vector<Overlay> overlays_;
  std::vector<WindowMessage> windowMessages_;
  intptr_t nextOverlay_ = 0x20010;
  std::vector<gdi::Rect> monitors_;
  struct TipWindow {
    intptr_t handle;
    ui::TipPointerHandler onPointer;
    bool shown = false;
    gdi::Rect rect;
  };
  std::vector<TipWindow> tips_;
  intptr_t nextTip_ = 0x30010;
};

}  // namespace velumar::scripted
