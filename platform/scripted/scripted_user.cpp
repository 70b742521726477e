/*
 * Answers the program's UI requests without a person: message boxes, dialogs, menus, pickers,
 * tooltips, a viewer and handwriting windows. A request is first written down as a Shown record
 * through Record, then answered by the face when one is set, else from the queue that Next empties
 * from the front or by a built-in default. Timers sit in a separate queue on a manual clock, which
 * moves when timers are run, not with real time. Handwriting runs the other way round:
 * RunHandwritingWindow keeps the window open while a hook drives it through the Handwriting calls.
 * Those calls do nothing once the frame is closed or no window is open.
 */
#include "platform/scripted/scripted_user.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/fs/files.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"

namespace velumar::scripted {

// Typed texts may be passwords, so they are wiped whenever an answer or a copy of one goes away.
UserAnswer::~UserAnswer() {
  WipeString(text);
  for (auto& [name, value] : fields) WipeString(value);
}

// ---- TimerQueue ----

uint32_t TimerQueue::Set(uint32_t milliseconds, ui::TimerCallback callback, bool idle) {
  // Zero is never given out as an id: after 0xFFFFFFFF the counter wraps to 0 and is moved on to
  // 1.
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  // The due time counts from the clock's present value, so a timer armed inside a callback counts
  // from the due time the clock was moved to. The order number breaks ties between timers due at
  // the same millisecond.
  timers_.push_back(
      {clock_.NowMilliseconds() + milliseconds, nextOrder_++, id, std::move(callback), idle});
  return id;
}

// Counts idle timers as absent, so this can be true while size() is not 0 and NextDue() still
// gives a time.
bool TimerQueue::empty() const {
  return std::none_of(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.idle; });
}

std::optional<int64_t> TimerQueue::NextDue() const {
  std::optional<int64_t> due;
  for (const Timer& t : timers_) {
    if (!due || t.due < *due) due = t.due;
  }
  return due;
}

// With timers due at 10 and 30 and `now` at 20, the first runs with the clock at 10. If it arms
// another for 5 ms later, that one is due at 15 and runs too; then the clock goes to 20 and the
// timer at 30 stays pending. The result is 2.
size_t TimerQueue::RunDue(int64_t now) {
  size_t runs = 0;
  while (true) {
    // The earliest timer is searched for afresh on each pass, because the callback just run may
    // have armed or killed others.
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (it == timers_.end() || it->due > now) break;
    // The timer leaves the list before its callback runs: the callback may change the list, which
    // would invalidate the iterator, and the timer must not be found again.
    Timer timer = std::move(*it);
    timers_.erase(it);
    // An overdue timer runs at the present time; the clock is not turned back to its due time.
    if (timer.due > clock_.NowMilliseconds()) clock_.Set(timer.due);
    if (timer.callback) timer.callback();
    ++runs;
  }
  if (clock_.NowMilliseconds() < now) clock_.Set(now);
  return runs;
}

// An unknown id, or that of a timer already run or running, matches nothing and is ignored.
void TimerQueue::Kill(uint32_t id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

// An idle timer runs here if it is the earliest, but only while some other timer is pending. With
// an idle timer due at 5 and a normal one at 10, two calls run both; with the idle one alone the
// call returns false and the clock stays.
bool TimerQueue::RunNext() {
  if (empty()) return false;
  auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  Timer timer = std::move(*it);
  timers_.erase(it);
  if (timer.due > clock_.NowMilliseconds()) clock_.Set(timer.due);
  if (timer.callback) timer.callback();
  return true;
}

// `stop` is asked before each timer, so nothing runs if it is true at the start. `maxRuns` ends
// the loop for timers that keep arming themselves again.
size_t TimerQueue::RunUntilIdle(size_t maxRuns, const std::function<bool()>& stop) {
  size_t runs = 0;
  while (runs < maxRuns && !(stop && stop()) && RunNext()) ++runs;
  return runs;
}

// The switch has no default label; a value without a case of its own reads as "none".
const char* OwnerName(ui::Owner owner) {
  switch (owner) {
    case ui::Owner::Dialog:
      return "dialog";
    case ui::Owner::Control:
      return "control";
    case ui::Owner::None:
      break;
  }
  return "none";
}

const char* IconName(ui::Icon icon) {
  switch (icon) {
    case ui::Icon::Error:
      return "error";
    case ui::Icon::Warning:
      return "warning";
    case ui::Icon::Information:
      return "information";
    case ui::Icon::Question:
      return "question";
    case ui::Icon::Topmost:
      return "topmost";
    case ui::Icon::None:
      break;
  }
  return "none";
}

const char* ButtonsName(ui::Buttons b) {
  switch (b) {
    case ui::Buttons::OkCancel:
      return "okcancel";
    case ui::Buttons::YesNo:
      return "yesno";
    case ui::Buttons::YesNoCancel:
      return "yesnocancel";
    case ui::Buttons::Ok:
      break;
  }
  return "ok";
}

// ---- ScriptedUser ----

std::vector<gdi::Rect> ScriptedUser::Monitors() {
  // A face's monitors come first, then those given to SetMonitors, then one monitor the size of
  // the virtual screen.
  if (face_ != nullptr) return face_->Monitors();
  if (!monitors_.empty()) return monitors_;
  return {gdi::Rect{0, 0, screen_.width(), screen_.height()}};
}

intptr_t ScriptedUser::CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) {
  // The face gets a copy of the handler, since the original is still needed for the entry in
  // `tips_` that RouteToTip reads.
  const intptr_t handle = face_ != nullptr ? face_->CreateTipWindow(owner, onPointer) : nextTip_++;
  // A handle of 0 means the face made no window, so no entry is kept and later calls with it find
  // nothing.
  if (handle == 0) return 0;
  tips_.push_back({handle, std::move(onPointer), false, gdi::Rect{}});
  return handle;
}

void ScriptedUser::ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) {
  for (TipWindow& t : tips_) {
    // Without both a picture and a shape the call changes nothing, and the window keeps its
    // earlier state.
    if (t.handle != tip || show.picture == nullptr || show.shape == nullptr) continue;
    t.shown = true;
    // The picture's size gives the window's size: an 80 x 20 picture shown at (100, 50) covers
    // {100, 50, 180, 70}. RouteToTip tests pointer positions against this rectangle.
    t.rect = {show.at.x, show.at.y, show.at.x + show.picture->width(),
              show.at.y + show.picture->height()};
    Shown s;
    s.kind = "tip";
    s.x = show.at.x;
    s.y = show.at.y;
    s.width = show.picture->width();
    s.height = show.picture->height();
    s.direction = show.direction;
    s.text = show.text;
    s.picture = *show.picture;
    s.shape = *show.shape;
    Record(std::move(s));
    if (face_ != nullptr) face_->ShowTipWindow(tip, show);
  }
}

void ScriptedUser::HideTipWindow(intptr_t tip) {
  for (TipWindow& t : tips_) {
    // Hiding a window that is not shown adds no record, so a "tiphide" always follows a "tip" of
    // the same window.
    if (t.handle != tip || !t.shown) continue;
    t.shown = false;
    Shown s;
    s.kind = "tiphide";
    Record(std::move(s));
    if (face_ != nullptr) face_->HideTipWindow(tip);
  }
}

void ScriptedUser::DestroyTipWindow(intptr_t tip) {
  // Hiding first gives a window destroyed while shown its "tiphide" record.
  HideTipWindow(tip);
  const size_t before = tips_.size();
  std::erase_if(tips_, [tip](const TipWindow& t) { return t.handle == tip; });
  // The face is told only if an entry was really removed, so a handle it did not give, or a second
  // destroy, does not reach it.
  if (face_ != nullptr && tips_.size() != before) face_->DestroyTipWindow(tip);
}

bool ScriptedUser::RouteToTip(uint32_t message, uintptr_t wParam, gdi::Point screen) {
  for (const TipWindow& t : tips_) {
    // The right and bottom edges lie outside, so {100, 50, 180, 70} takes x from 100 to 179. Where
    // shown windows overlap, the one created first gets the message.
    if (!t.shown || screen.x < t.rect.left || screen.x >= t.rect.right || screen.y < t.rect.top ||
        screen.y >= t.rect.bottom)
      continue;
    // The handler may hide or destroy the window: call a copy.
    ui::TipPointerHandler handler = t.onPointer;
    if (handler)
      handler(message, wParam, gdi::Point{screen.x - t.rect.left, screen.y - t.rect.top});
    // The loop must end here, as the handler may have changed `tips_`. The message counts as taken
    // even if the window has no handler.
    return true;
  }
  return false;
}

// Stamps the record with virtual time and stores it before the hook runs, so the hook already
// finds it in shown().
void ScriptedUser::Record(Shown shown) {
  shown.at = clock_.NowMilliseconds();
  shown_.push_back(std::move(shown));
  if (onShown) onShown(shown_.back());
}

// Takes the front answer whatever its kind. Callers that must leave an unsuitable answer for a
// later request look at `answers_.front()` first.
std::optional<UserAnswer> ScriptedUser::Next() {
  if (answers_.empty()) return std::nullopt;
  UserAnswer a = std::move(answers_.front());
  answers_.pop_front();
  // The wait is real time on the calling thread; the virtual clock does not move and no timers run
  // meanwhile.
  if (a.waitMilliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(a.waitMilliseconds));
  return a;
}

namespace {

// Tells the owner that the user is being waited for, for as long as it lives.
class WaitingForUser {
 public:
  // Holds a reference to the hook, not a copy, so the hook must outlive this object. Being a local
  // in each request, it reports the end on every return path.
  explicit WaitingForUser(const std::function<void(bool)>& onWaiting) : onWaiting_(onWaiting) {
    if (onWaiting_) onWaiting_(true);
  }
  ~WaitingForUser() {
    if (onWaiting_) onWaiting_(false);
  }
  WaitingForUser(const WaitingForUser&) = delete;
  WaitingForUser& operator=(const WaitingForUser&) = delete;

 private:
  const std::function<void(bool)>& onWaiting_;
};

}  // namespace

ui::Answer ScriptedUser::ShowMessage(const ui::MessageBoxRequest& request) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "message";
  s.title = request.title;
  s.text = request.text;
  s.icon = request.icon;
  s.buttons = request.buttons;
  s.owner = request.owner;
  s.topmost = request.topmost;
  s.taskModal = request.taskModal;
  Record(std::move(s));
  // The face is asked after the record is made, and the queue is not touched.
  if (face_ != nullptr) return face_->ShowMessage(request);

  // The default when no suitable answer is queued: OK where the box has that button, else Yes.
  ui::Answer first =
      (request.buttons == ui::Buttons::Ok || request.buttons == ui::Buttons::OkCancel)
          ? ui::Answer::Ok
          : ui::Answer::Yes;
  if (request.buttons == ui::Buttons::Ok) return ui::Answer::Ok;
  // An answer of another kind stays queued. A Text answer meant for a later dialog thus survives a
  // message box shown before it.
  if (answers_.empty() || answers_.front().kind != UserAnswer::Kind::Button) return first;
  std::optional<UserAnswer> a = Next();
  using B = UserAnswer::Button;
  // Buttons the box does not have are mapped to its nearest one: Yes counts as OK in an OK/Cancel
  // box, and Cancel counts as No in a Yes/No box. Only Yes/No/Cancel tells No from Cancel.
  bool positive = a->button == B::Ok || a->button == B::Yes || a->button == B::DoubleClick;
  switch (request.buttons) {
    case ui::Buttons::OkCancel:
      return positive ? ui::Answer::Ok : ui::Answer::Cancel;
    case ui::Buttons::YesNo:
      return positive ? ui::Answer::Yes : ui::Answer::No;
    case ui::Buttons::YesNoCancel:
      if (positive) return ui::Answer::Yes;
      return a->button == B::No ? ui::Answer::No : ui::Answer::Cancel;
    case ui::Buttons::Ok:
      break;
  }
  return first;
}

ui::DialogResult ScriptedUser::RunDialog(const ui::DialogRequest& request,
                                         const ui::DialogHandler& onAccept) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "dialog";
  s.id = request.id;
  s.title = request.title;
  s.texts = request.texts;
  s.ownerWindow = request.ownerWindow;
  for (const auto& f : request.fields) {
    s.fields.push_back(f.name);
    s.labels.push_back(f.label);
    // A secret field is recorded by name and label, but its value is left out because records are
    // handed to the host's hook.
    if (!f.secret) s.values[f.name] = f.value;
  }
  for (const auto& c : request.columns) s.columns.push_back(c.title);
  s.rows = request.rows;
  s.captions = request.buttons;
  s.initialRow = request.initialRow;
  Record(std::move(s));
  if (face_ != nullptr) return face_->RunDialog(request, onAccept);

  // What the dialog's fields hold: their initial texts, then what the user
  // typed; the list's selection, which the change handler may move.
  ui::DialogResult state;
  for (const auto& f : request.fields) state.fields[f.name] = f.value;
  const auto validRow = [&](int row) {
    return row >= 0 && static_cast<size_t>(row) < request.rows.size();
  };
  // -1 stands for no selection, also when the request names a row the list does not have.
  int selection = validRow(request.initialRow) ? request.initialRow : -1;
  // Puts a text into a field as if typed, then lets the change handler react to what the field
  // really holds. The digit filter comes before the limit: "12a34" in a digits-only field of 3
  // bytes becomes "1234", then "123". Cutting first would leave "12".
  auto type = [&](const std::string& name, const std::string& given) {
    auto field = std::find_if(request.fields.begin(), request.fields.end(),
                              [&](const ui::DialogField& f) { return f.name == name; });
    // A digits-only edit box drops every other character as it is typed.
    std::string typed = given;
    if (field != request.fields.end() && field->digitsOnly)
      std::erase_if(typed, [](char c) { return c < '0' || c > '9'; });
    // An edit box holds at most its limit, cut at a whole character.
    std::string& held = state.fields[name];
    if (field != request.fields.end() && field->maxBytes != 0 && typed.size() > field->maxBytes)
      held = text::CutAnsi(typed, field->maxBytes);
    else
      held = typed;
    // The filtered copy may be a secret, so it is wiped as soon as the field holds its text.
    WipeString(typed);
    if (!request.onFieldChange) return;
    std::optional<int> row = request.onFieldChange(name, held);
    // A row outside the list is ignored and the selection stays as it was.
    if (row && validRow(*row)) selection = *row;
  };
  // The index of the button with this caption, -1 without one.
  auto captionIndex = [&](const char* caption) {
    auto it = std::find(request.buttons.begin(), request.buttons.end(), caption);
    return it == request.buttons.end() ? -1 : static_cast<int>(it - request.buttons.begin());
  };

  // One pass per answer. `state` and `selection` live outside the loop, so after a refused answer
  // the next one starts from the texts and row already there.
  while (std::optional<UserAnswer> a = Next()) {
    ui::DialogResult result = state;
    switch (a->kind) {
      case UserAnswer::Kind::Text:
        if (!request.fields.empty()) type(request.fields.front().name, a->text);
        result = state;
        result.button = ui::DialogResult::Button::Ok;
        result.buttonIndex = request.buttons.empty() ? -1 : 0;
        result.row = selection;
        break;
      case UserAnswer::Kind::Button:
        for (const auto& [name, value] : a->fields) type(name, value);
        // Copied again because typing changed `state` after `result` was first taken.
        result = state;
        // The button is settled in this order: caption, then index, then the general button. A
        // caption or a valid index counts as OK even if `button` says Cancel, so the accept
        // handler is asked.
        if (!a->caption.empty()) {
          auto named = std::find(request.buttons.begin(), request.buttons.end(), a->caption);
          if (named == request.buttons.end()) {
            // An unknown caption cancels the dialog and is reported, so a mistyped caption does
            // not pass for another button.
            if (onComplaint) onComplaint("no dialog button is captioned \"" + a->caption + "\"");
            result.button = ui::DialogResult::Button::Cancel;
            return result;
          }
          result.button = ui::DialogResult::Button::Ok;
          result.buttonIndex = static_cast<int>(named - request.buttons.begin());
        } else if (a->buttonIndex >= 0 && static_cast<size_t>(a->buttonIndex) < request.buttons.size()) {
          result.button = ui::DialogResult::Button::Ok;
          result.buttonIndex = a->buttonIndex;
        } else if (a->button == UserAnswer::Button::Cancel ||
                   a->button == UserAnswer::Button::No) {
          result.button = ui::DialogResult::Button::Cancel;
          result.buttonIndex = captionIndex("取消");
        } else if (a->button == UserAnswer::Button::DoubleClick) {
          result.button = ui::DialogResult::Button::DoubleClick;
        } else {
          result.button = ui::DialogResult::Button::Ok;
          result.buttonIndex = request.buttons.empty() ? -1 : 0;
        }
        if (a->row != -1) {
          // A row given by the answer beats the selection. One outside the list, such as 7 of 3
          // rows, becomes -1, not the selection.
          result.row = validRow(a->row) ? a->row : -1;
        } else {
          result.row = selection;
        }
        break;
      case UserAnswer::Kind::Command:
      case UserAnswer::Kind::Menu:
      case UserAnswer::Kind::Open:
      case UserAnswer::Kind::File:
        // Answers meant for other requests are used up here and cancel the dialog.
        result.button = ui::DialogResult::Button::Cancel;
        break;
    }
    // Cancelling closes the dialog without asking `onAccept`; anything else closes it only if the
    // handler agrees or there is none.
    if (result.button == ui::DialogResult::Button::Cancel) return result;
    if (!onAccept || onAccept(result)) return result;
    // The dialog stays open; the next answer continues with what was typed.
  }
  // The answers ran out while the dialog was still open. What was typed so far stays in the
  // result's fields.
  ui::DialogResult cancelled = state;
  cancelled.button = ui::DialogResult::Button::Cancel;
  return cancelled;
}

int ScriptedUser::TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "menu";
  s.x = x;
  s.y = y;
  for (const auto& item : items) {
    // Items, commands and checks stay parallel, so a separator fills its place with an empty text
    // and command 0.
    s.items.push_back(item.command == 0 ? std::string() : item.text);
    s.commands.push_back(item.command);
    s.checked.push_back(item.checked);
  }
  Record(std::move(s));
  if (face_ != nullptr) return face_->TrackPopupMenu(items, x, y);
  // Any answer is used up here, even one of a kind that no menu takes; that dismisses the menu.
  std::optional<UserAnswer> a = Next();
  if (!a) return 0;
  auto usable = [](const ui::MenuItem& item) { return item.command != 0 && !item.disabled; };
  // "TEXT(&X)": the text followed by its access key.
  auto withAccessKey = [](const std::string& item, const std::string& text) {
    // The 4 is the length of "(&X)": "Open" matches "Open(&O)", as 8 is 4 + 4. Just one byte fits
    // between "(&" and ")".
    return item.size() == text.size() + 4 && item.compare(0, text.size(), text) == 0 &&
           item.compare(text.size(), 2, "(&") == 0 && item.back() == ')';
  };
  for (const auto& item : items) {
    if (!usable(item)) continue;
    if (a->kind == UserAnswer::Kind::Command && item.command == a->command) return item.command;
    if (a->kind == UserAnswer::Kind::Text && item.text == a->text) return item.command;
    if (a->kind == UserAnswer::Kind::Menu && !a->text.empty() &&
        (item.text == a->text || withAccessKey(item.text, a->text)))
      return item.command;
  }
  // An empty Menu answer dismisses on purpose, so it is not reported.
  if (a->kind == UserAnswer::Kind::Menu && !a->text.empty() && onComplaint)
    onComplaint("velumar-host: a menu answer matched no enabled item; the menu was dismissed");
  return 0;
}

bool ScriptedUser::SetScreenSize(int32_t width, int32_t height) {
  // The new surface is made before the old one is replaced, so a size that fails leaves the screen
  // and its pixels alone.
  std::optional<gdi::Surface> made = gdi::Surface::Create(width, height, gdi::kWhite);
  if (!made) return false;
  screen_ = std::move(*made);
  return true;
}

namespace {

// Draws straight on the virtual screen, so later calls of CaptureScreen see what was drawn.
class ScreenDrawing final : public ui::ScreenContext {
 public:
  explicit ScreenDrawing(gdi::Surface& screen) : dc_(screen) {}
  gdi::DeviceContext& dc() override { return dc_; }

 private:
  gdi::DeviceContext dc_;
};

}  // namespace

std::unique_ptr<ui::ScreenContext> ScriptedUser::GetScreenContext() {
  if (face_ != nullptr) return face_->GetScreenContext();
  // The default screen is made on first use, so a size set earlier by the host is kept.
  if (screen_.width() == 0) SetScreenSize(1280, 1024);
  return std::make_unique<ScreenDrawing>(screen_);
}

bool ScriptedUser::OpenWithViewer(const std::string& path) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "open";
  s.file = path;
  // Looks at the front answer without taking it: an answer of another kind belongs to a later
  // request. With a face the queue has no say.
  bool fails = face_ == nullptr && !answers_.empty() && answers_.front().kind == UserAnswer::Kind::Open;
  if (fails) {
    Next();
  } else {
    constexpr size_t kMaxViewedBytes = size_t{16} << 20;
    // The bytes are read before Record so that the hook sees them. A file that gives no bytes is
    // recorded as empty, and the viewer still counts as having opened it. The limit passed is 16
    // MiB.
    s.bytes = fs::ReadRegularFile(path, kMaxViewedBytes).value_or(std::vector<uint8_t>());
  }
  Record(std::move(s));
  if (face_ != nullptr) return face_->OpenWithViewer(path);
  return !fails;
}

std::optional<std::string> ScriptedUser::OpenFile(const ui::OpenFileRequest& request) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "file";
  s.title = request.title;
  for (const auto& [description, pattern] : request.filters) {
    s.filters.push_back(description);
    s.filters.push_back(pattern);
  }
  Record(std::move(s));
  if (face_ != nullptr) return face_->OpenFile(request);
  std::optional<UserAnswer> a = Next();
  if (!a || a->kind != UserAnswer::Kind::File) return std::nullopt;
  // A path longer than the caller's limit cancels rather than being cut, since a cut path would
  // name another file. The answer is used up either way.
  if (a->text.size() > request.maxPathBytes) return std::nullopt;
  return a->text;
}

std::optional<gdi::ColorRef> ScriptedUser::ChooseColour(gdi::ColorRef initial, intptr_t owner) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "colour";
  s.colour = initial;
  s.ownerWindow = owner;
  Record(std::move(s));
  if (face_ != nullptr) return face_->ChooseColour(initial, owner);
  std::optional<UserAnswer> a = Next();
  if (!a || a->kind != UserAnswer::Kind::Button || a->button != UserAnswer::Button::Ok ||
      !a->colour)
    return std::nullopt;
  // Keeps the low 24 bits, the colour channels of a COLORREF: 0x01FF8040 becomes 0xFF8040.
  return *a->colour & 0xFFFFFFu;
}

std::optional<gdi::Rect> ScriptedUser::ContainerRect(intptr_t window) {
  if (face_ != nullptr) return face_->ContainerRect(window);
  if (screen_.width() == 0) SetScreenSize(1280, 1024);
  // Without a container size the right and bottom are the screen's edges, not a width and height.
  // An origin of (100, 50) on a 1280 x 1024 screen gives 1180 x 974; with a size of 800 x 600 the
  // rectangle is {100, 50, 900, 650}.
  gdi::Rect r{windowOrigin_.x, windowOrigin_.y, screen_.width(), screen_.height()};
  if (containerSize_) {
    r.right = r.left + containerSize_->x;
    r.bottom = r.top + containerSize_->y;
  }
  // An origin at or beyond the screen's right or bottom edge, or an empty container size, leaves
  // no rectangle to give.
  if (r.empty()) return std::nullopt;
  return r;
}

std::optional<gdi::Surface> ScriptedUser::CaptureScreen(const gdi::Rect& rect) {
  if (rect.empty()) return std::nullopt;
  if (face_ != nullptr) return face_->CaptureScreen(rect);
  if (screen_.width() == 0) SetScreenSize(1280, 1024);
  std::optional<gdi::Surface> copy = gdi::Surface::Create(
      static_cast<int32_t>(rect.width()), static_cast<int32_t>(rect.height()), gdi::kWhite);
  if (!copy) return std::nullopt;
  // Only the part on the screen is copied; the rest stays white.
  const gdi::Rect on{std::max(rect.left, 0), std::max(rect.top, 0),
                     std::min(rect.right, screen_.width()), std::min(rect.bottom, screen_.height())};
  if (!on.empty()) {
    gdi::DeviceContext dc(*copy);
    // The target is moved by the rectangle's corner. For {-10, -10, 20, 20} the part on screen is
    // {0, 0, 20, 20}, which lands at {10, 10, 30, 30} of the 30 x 30 copy.
    dc.BitBlt({on.left - rect.left, on.top - rect.top, on.right - rect.left, on.bottom - rect.top},
              screen_.view(), on.left, on.top, gdi::Rop::SrcCopy);
  }
  return copy;
}

// The frame a handwriting window sees when there is no face. Resizing and closing just change its
// own state; ScriptedUser reads that afterwards and acts on it.
class ScriptedUser::Frame final : public ui::HandwritingFrame {
 public:
  Frame(intptr_t handle, gdi::Rect client) : handle_(handle), client_(client) {}
  intptr_t handle() const override { return handle_; }
  gdi::Rect ClientRect() const override { return client_; }
  // The top left corner stays put, so screen positions worked out from the origin remain right
  // after a resize.
  void ResizeClient(int32_t width, int32_t height) override {
    client_.right = client_.left + width;
    client_.bottom = client_.top + height;
    resized_ = true;
  }
  void Close() override { closed_ = true; }
  Under WindowAt(gdi::Point screen) override {
    Under under;
    if (screen.x >= client_.left && screen.x < client_.right && screen.y >= client_.top &&
        screen.y < client_.bottom) {
      under.self = true;
      under.foreign = false;
      under.window = handle_;
      under.client = {screen.x - client_.left, screen.y - client_.top};
    }
    return under;
  }
  bool closed() const { return closed_; }
  // A size set by ResizeClient that the window was not told of yet.
  bool TakeResized() { return std::exchange(resized_, false); }

 private:
  intptr_t handle_;
  gdi::Rect client_;
  bool closed_ = false;
  bool resized_ = false;
};

// Tells the window of a new size after its own call has returned, so that Resized does not run in
// the middle of the call that asked for it. The dirty rectangle is taken and dropped, as nothing
// is painted here.
void ScriptedUser::AfterWindowCall() {
  if (!open_) return;
  if (open_->frame->TakeResized()) {
    const gdi::Rect c = open_->frame->ClientRect();
    open_->window->Resized(static_cast<int32_t>(c.width()), static_cast<int32_t>(c.height()));
  }
  (void)open_->window->TakeDirty();
}

namespace {
// The record of a handwriting window as it opens: its kind, title, client
// rectangle on screen and canvas size.
Shown HandwritingShown(const ui::HandwritingWindowSpec& spec) {
  Shown s;
  s.kind = "handwriting";
  s.window = spec.kind == ui::HandwritingKind::Pad ? "pad" : "popup";
  s.title = spec.title;
  s.x = spec.client.left;
  s.y = spec.client.top;
  s.width = static_cast<int32_t>(spec.client.width());
  s.height = static_cast<int32_t>(spec.client.height());
  s.canvasWidth = spec.canvasWidth;
  s.canvasHeight = spec.canvasHeight;
  return s;
}
}  // namespace

bool ScriptedUser::RunHandwritingWindow(const ui::HandwritingWindowSpec& spec,
                                        ui::HandwritingWindow& window) {
  // One handwriting window at a time: a second one started from the hook is refused, as is an
  // empty client area.
  if (open_ || spec.client.empty()) return false;
  if (face_ != nullptr) {
    // A real window: recorded as it opens, then run by the face.
    Record(HandwritingShown(spec));
    WaitingForUser waiting(onWaiting);
    return face_->RunHandwritingWindow(spec, window);
  }
  // The frame lives on this call's stack, and `open_` points to it and to the caller's window.
  // Both links are cut before returning.
  Frame frame(nextHandwriting_++, spec.client);
  open_ = OpenWindow{spec, &window, &frame};
  window.Attach(&frame);
  (void)window.TakeDirty();
  Shown s = HandwritingShown(spec);
  // The palette rectangle is relative to the client area and is recorded on screen: {10, 0, 50,
  // 30} in a client at (100, 200) becomes {110, 200, 150, 230}.
  if (std::optional<gdi::Rect> p = window.PaletteRect())
    s.palette = gdi::Rect{p->left + spec.client.left, p->top + spec.client.top,
                          p->right + spec.client.left, p->bottom + spec.client.top};
  Record(s);
  // All scripted input for the window happens inside this call. It is skipped if the window closed
  // itself while being attached or recorded.
  if (onHandwritingWindow && !frame.closed()) onHandwritingWindow(shown_.back());
  // Nobody writes any more: the pad is left with Escape, the popup closed.
  if (!frame.closed()) {
    if (spec.kind == ui::HandwritingKind::Pad)
      window.Key(ui::kVkEscape);
    else
      window.Closed();
    AfterWindowCall();
  }
  window.Attach(nullptr);
  open_.reset();
  return true;
}

std::optional<ui::HandwritingKind> ScriptedUser::handwritingKind() const {
  if (!open_) return std::nullopt;
  return open_->spec.kind;
}

bool ScriptedUser::HandwritingMouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x,
                                    int32_t y, uint32_t buttons, int32_t wheel) {
  if (!open_ || open_->frame->closed()) return false;
  const bool pad = open_->spec.kind == ui::HandwritingKind::Pad;
  // Rejects a target the window does not have: the popup part on a pad, or the pad or palette on a
  // popup.
  if (pad == (target == ui::HandwritingTarget::Popup)) return false;
  // The pointer moves with the event (to the point on screen).
  gdi::Point origin{open_->frame->ClientRect().left, open_->frame->ClientRect().top};
  if (target == ui::HandwritingTarget::Palette) {
    std::optional<gdi::Rect> p = open_->window->PaletteRect();
    if (!p) return false;
    origin.x += p->left;
    origin.y += p->top;
  }
  // Set before the event so that a window asking for the pointer meanwhile gets the new point.
  // With the client at (100, 200) and the palette at (10, 20) in it, the palette event (5, 6) puts
  // the pointer at (115, 226), while the window still receives (5, 6).
  cursorPosition_ = {origin.x + x, origin.y + y};
  open_->window->Mouse(target, kind, x, y, buttons, wheel);
  AfterWindowCall();
  return true;
}

bool ScriptedUser::HandwritingKey(int key) {
  if (!open_ || open_->frame->closed()) return false;
  open_->window->Key(key);
  AfterWindowCall();
  return true;
}

std::optional<gdi::Surface> ScriptedUser::HandwritingPicture() {
  if (!open_) return std::nullopt;
  return open_->window->Picture();
}

void ScriptedUser::AddOverlay(int clicksToClose) {
  overlays_.push_back({nextOverlay_++, clicksToClose});
}

// The same overlays are listed for every parent but 0.
std::vector<ui::ChildWindow> ScriptedUser::ChildWindows(intptr_t parent) {
  std::vector<ui::ChildWindow> out;
  if (parent == 0) return out;
  for (const Overlay& o : overlays_) out.push_back({o.handle, "Internet Explorer_ObjectOverlay"});
  return out;
}

void ScriptedUser::SendWindowMessage(intptr_t window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) {
  windowMessages_.push_back({window, message, wParam, lParam});
  for (auto it = overlays_.begin(); it != overlays_.end(); ++it) {
    if (it->handle != window) continue;
    if (message == ui::kWmLButtonDown) it->pressed = true;
    // A click counts on release, and only after a press on the same overlay. With two clicks to
    // go, the first leaves 1 and the second removes the overlay; a count that starts at 0 or below
    // is never lowered.
    if (message == ui::kWmLButtonUp && it->pressed) {
      it->pressed = false;
      if (it->clicksLeft > 0 && --it->clicksLeft == 0) overlays_.erase(it);
    }
    // Leaving at once is needed because the erase invalidated the iterator. It also keeps overlay
    // messages from the page's hook, though they are in `windowMessages_`.
    return;
  }
  if (onPageWindowMessage) onPageWindowMessage(window, message, wParam, lParam);
}

}  // namespace velumar::scripted
