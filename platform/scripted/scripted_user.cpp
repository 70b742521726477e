#include "platform/scripted/scripted_user.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/fs/files.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"

namespace velumar::scripted {

UserAnswer::~UserAnswer() {
  WipeString(text);
  for (auto& [name, value] : fields) WipeString(value);
}

// ---- TimerQueue ----

uint32_t TimerQueue::Set(uint32_t milliseconds, ui::TimerCallback callback, bool idle) {
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  timers_.push_back(
      {clock_.NowMilliseconds() + milliseconds, nextOrder_++, id, std::move(callback), idle});
  return id;
}

bool TimerQueue::empty() const {
  return std::none_of(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.idle; });
}

void TimerQueue::Kill(uint32_t id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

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

size_t TimerQueue::RunUntilIdle(size_t maxRuns, const std::function<bool()>& stop) {
  size_t runs = 0;
  while (runs < maxRuns && !(stop && stop()) && RunNext()) ++runs;
  return runs;
}

// ---- ScriptedUser ----

std::vector<gdi::Rect> ScriptedUser::Monitors() {
  if (!monitors_.empty()) return monitors_;
  return {gdi::Rect{0, 0, screen_.width(), screen_.height()}};
}

intptr_t ScriptedUser::CreateTipWindow(intptr_t owner, ui::TipPointerHandler onPointer) {
  (void)owner;
  const intptr_t handle = nextTip_++;
  tips_.push_back({handle, std::move(onPointer), false, gdi::Rect{}});
  return handle;
}

void ScriptedUser::ShowTipWindow(intptr_t tip, const ui::TipWindowShow& show) {
  for (TipWindow& t : tips_) {
    if (t.handle != tip || show.picture == nullptr || show.shape == nullptr) continue;
    t.shown = true;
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
  }
}

void ScriptedUser::HideTipWindow(intptr_t tip) {
  for (TipWindow& t : tips_) {
    if (t.handle != tip || !t.shown) continue;
    t.shown = false;
    Shown s;
    s.kind = "tiphide";
    Record(std::move(s));
  }
}

void ScriptedUser::DestroyTipWindow(intptr_t tip) {
  HideTipWindow(tip);
  std::erase_if(tips_, [tip](const TipWindow& t) { return t.handle == tip; });
}

bool ScriptedUser::RouteToTip(uint32_t message, uintptr_t wParam, gdi::Point screen) {
  for (const TipWindow& t : tips_) {
    if (!t.shown || screen.x < t.rect.left || screen.x >= t.rect.right || screen.y < t.rect.top ||
        screen.y >= t.rect.bottom)
      continue;
    // The handler may hide or destroy the window: call a copy.
    ui::TipPointerHandler handler = t.onPointer;
    if (handler)
      handler(message, wParam, gdi::Point{screen.x - t.rect.left, screen.y - t.rect.top});
    return true;
  }
  return false;
}

void ScriptedUser::Record(Shown shown) {
  shown.at = clock_.NowMilliseconds();
  shown_.push_back(std::move(shown));
  if (onShown) onShown(shown_.back());
}

std::optional<UserAnswer> ScriptedUser::Next() {
  if (answers_.empty()) return std::nullopt;
  UserAnswer a = std::move(answers_.front());
  answers_.pop_front();
  if (a.waitMilliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(a.waitMilliseconds));
  return a;
}

namespace {

// Tells the owner that the user is being waited for, for as long as it lives.
class WaitingForUser {
 public:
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

  ui::Answer first =
      (request.buttons == ui::Buttons::Ok || request.buttons == ui::Buttons::OkCancel)
          ? ui::Answer::Ok
          : ui::Answer::Yes;
  if (request.buttons == ui::Buttons::Ok) return ui::Answer::Ok;
  if (answers_.empty() || answers_.front().kind != UserAnswer::Kind::Button) return first;
  std::optional<UserAnswer> a = Next();
  using B = UserAnswer::Button;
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
    if (!f.secret) s.values[f.name] = f.value;
  }
  for (const auto& c : request.columns) s.columns.push_back(c.title);
  s.rows = request.rows;
  s.captions = request.buttons;
  Record(std::move(s));

  // What the dialog's fields hold: their initial texts, then what the user
  // typed; the list's selection, which the change handler may move.
  ui::DialogResult state;
  for (const auto& f : request.fields) state.fields[f.name] = f.value;
  int selection = -1;
  auto type = [&](const std::string& name, const std::string& typed) {
    auto field = std::find_if(request.fields.begin(), request.fields.end(),
                              [&](const ui::DialogField& f) { return f.name == name; });
    // An edit box holds at most its limit, cut at a whole character.
    std::string& held = state.fields[name];
    if (field != request.fields.end() && field->maxBytes != 0 && typed.size() > field->maxBytes)
      held = text::CutAnsi(typed, field->maxBytes);
    else
      held = typed;
    if (!request.onFieldChange) return;
    std::optional<int> row = request.onFieldChange(name, held);
    if (row && *row >= 0 && static_cast<size_t>(*row) < request.rows.size()) selection = *row;
  };

  while (std::optional<UserAnswer> a = Next()) {
    ui::DialogResult result = state;
    switch (a->kind) {
      case UserAnswer::Kind::Text:
        if (!request.fields.empty()) type(request.fields.front().name, a->text);
        result = state;
        result.button = ui::DialogResult::Button::Ok;
        result.row = selection;
        break;
      case UserAnswer::Kind::Button:
        for (const auto& [name, value] : a->fields) type(name, value);
        result = state;
        if (a->button == UserAnswer::Button::Cancel || a->button == UserAnswer::Button::No) {
          result.button = ui::DialogResult::Button::Cancel;
        } else if (a->button == UserAnswer::Button::DoubleClick) {
          result.button = ui::DialogResult::Button::DoubleClick;
        } else {
          result.button = ui::DialogResult::Button::Ok;
        }
        if (a->row != -1) {
          result.row =
              (a->row >= 0 && static_cast<size_t>(a->row) < request.rows.size()) ? a->row : -1;
        } else {
          result.row = selection;
        }
        break;
      case UserAnswer::Kind::Command:
      case UserAnswer::Kind::Menu:
      case UserAnswer::Kind::Open:
      case UserAnswer::Kind::File:
        result.button = ui::DialogResult::Button::Cancel;
        break;
    }
    if (result.button == ui::DialogResult::Button::Cancel) return result;
    if (!onAccept || onAccept(result)) return result;
    // The dialog stays open; the next answer continues with what was typed.
  }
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
    s.items.push_back(item.command == 0 ? std::string() : item.text);
    s.commands.push_back(item.command);
  }
  Record(std::move(s));
  std::optional<UserAnswer> a = Next();
  if (!a) return 0;
  auto usable = [](const ui::MenuItem& item) { return item.command != 0 && !item.disabled; };
  // "TEXT(&X)": the text followed by its access key.
  auto withAccessKey = [](const std::string& item, const std::string& text) {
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
  if (a->kind == UserAnswer::Kind::Menu && !a->text.empty() && onComplaint)
    onComplaint("velumar-host: a menu answer matched no enabled item; the menu was dismissed");
  return 0;
}

bool ScriptedUser::SetScreenSize(int32_t width, int32_t height) {
  std::optional<gdi::Surface> made = gdi::Surface::Create(width, height, gdi::kWhite);
  if (!made) return false;
  screen_ = std::move(*made);
  return true;
}

namespace {

class ScreenDrawing final : public ui::ScreenContext {
 public:
  explicit ScreenDrawing(gdi::Surface& screen) : dc_(screen) {}
  gdi::DeviceContext& dc() override { return dc_; }

 private:
  gdi::DeviceContext dc_;
};

}  // namespace

std::unique_ptr<ui::ScreenContext> ScriptedUser::GetScreenContext() {
  if (screen_.width() == 0) SetScreenSize(1280, 1024);
  return std::make_unique<ScreenDrawing>(screen_);
}

bool ScriptedUser::OpenWithViewer(const std::string& path) {
  WaitingForUser waiting(onWaiting);
  Shown s;
  s.kind = "open";
  s.file = path;
  bool fails = !answers_.empty() && answers_.front().kind == UserAnswer::Kind::Open;
  if (fails) {
    Next();
  } else {
    constexpr size_t kMaxViewedBytes = size_t{16} << 20;
    s.bytes = fs::ReadRegularFile(path, kMaxViewedBytes).value_or(std::vector<uint8_t>());
  }
  Record(std::move(s));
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
  std::optional<UserAnswer> a = Next();
  if (!a || a->kind != UserAnswer::Kind::File) return std::nullopt;
  if (a->text.size() > request.maxPathBytes) return std::nullopt;
  return a->text;
}

void ScriptedUser::AddOverlay(int clicksToClose) {
  overlays_.push_back({nextOverlay_++, clicksToClose});
}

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
    if (message == ui::kWmLButtonUp && it->pressed) {
      it->pressed = false;
      if (it->clicksLeft > 0 && --it->clicksLeft == 0) overlays_.erase(it);
    }
    return;
  }
  if (onPageWindowMessage) onPageWindowMessage(window, message, wParam, lParam);
}

}  // namespace velumar::scripted
