// A UiServices for unit tests: answers come from a queue, everything shown is
// recorded. With no answer queued a dialog is cancelled and a message box
// takes its first button.
#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace velumar::testing {

class FakeUi : public ui::UiServices {
 public:
  struct Shown {
    std::string kind;  // "message", "dialog" or "file"
    int id = 0;
    std::string title;
    std::string text;
    ui::Icon icon = ui::Icon::None;
    ui::Owner owner = ui::Owner::None;
    bool topmost = false;
    bool taskModal = false;
    std::vector<std::string> texts;  // dialog static texts
    intptr_t ownerWindow = 0;        // the window a dialog is modal for
  };

  std::deque<ui::DialogResult> answers;
  std::deque<ui::Answer> messageAnswers;
  std::vector<Shown> shown;
  // Runs while a message box is up, as a modal loop may run page script.
  std::function<void()> whileMessageShown;

  void QueueOk(std::map<std::string, std::string> fields) {
    ui::DialogResult r;
    r.button = ui::DialogResult::Button::Ok;
    r.fields = std::move(fields);
    answers.push_back(std::move(r));
  }
  void QueueCancel() { answers.push_back(ui::DialogResult{}); }

  ui::Answer ShowMessage(const ui::MessageBoxRequest& request) override {
    Shown s;
    s.kind = "message";
    s.title = request.title;
    s.text = request.text;
    s.icon = request.icon;
    s.owner = request.owner;
    s.topmost = request.topmost;
    s.taskModal = request.taskModal;
    shown.push_back(std::move(s));
    if (whileMessageShown) whileMessageShown();
    if (messageAnswers.empty()) {
      return request.buttons == ui::Buttons::YesNo || request.buttons == ui::Buttons::YesNoCancel
                 ? ui::Answer::Yes
                 : ui::Answer::Ok;
    }
    ui::Answer a = messageAnswers.front();
    messageAnswers.pop_front();
    return a;
  }

  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override {
    Shown s;
    s.kind = "dialog";
    s.id = request.id;
    s.title = request.title;
    s.texts = request.texts;
    s.ownerWindow = request.ownerWindow;
    shown.push_back(std::move(s));
    while (!answers.empty()) {
      ui::DialogResult r = answers.front();
      answers.pop_front();
      if (r.button == ui::DialogResult::Button::Cancel) return r;
      if (!onAccept || onAccept(r)) return r;
    }
    return ui::DialogResult{};
  }

  // Menus shown (their items and position); each takes the next menu answer (0: dismissed).
  struct Menu {
    std::vector<ui::MenuItem> items;
    int x = 0, y = 0;
  };
  std::vector<Menu> menus;
  std::deque<int> menuAnswers;
  int TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) override {
    menus.push_back({items, x, y});
    if (menuAnswers.empty()) return 0;
    int command = menuAnswers.front();
    menuAnswers.pop_front();
    return command;
  }
  // The desktop's viewer: each file it was asked to open with its bytes at
  // that moment; it opens them when `viewerOpens`.
  bool viewerOpens = true;
  std::vector<std::pair<std::string, std::string>> viewed;
  bool OpenWithViewer(const std::string& path) override {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      std::fclose(f);
    }
    viewed.emplace_back(path, bytes);
    return viewerOpens;
  }
  int cursor = 0;
  void SetCursor(int id) override { cursor = id; }
  // Open-file dialogs: each takes the next queued path; none queued cancels.
  std::deque<std::string> files;
  std::vector<ui::OpenFileRequest> fileRequests;
  // Runs while the open-file dialog is up.
  std::function<void()> whileFileDialog;
  std::optional<std::string> OpenFile(const ui::OpenFileRequest& request) override {
    fileRequests.push_back(request);
    Shown s;
    s.kind = "file";
    s.title = request.title;
    shown.push_back(std::move(s));
    if (whileFileDialog) whileFileDialog();
    if (files.empty()) return std::nullopt;
    std::string path = files.front();
    files.pop_front();
    return path;
  }

  uint32_t SetTimer(uint32_t ms, ui::TimerCallback cb) override {
    timers[++lastTimer] = {ms, std::move(cb)};
    return lastTimer;
  }
  void KillTimer(uint32_t id) override { timers.erase(id); }

  struct Timer {
    uint32_t ms;
    ui::TimerCallback callback;
  };
  std::map<uint32_t, Timer> timers;
  uint32_t lastTimer = 0;
  std::map<uint32_t, Timer> idleTimers;
  uint32_t SetIdleTimer(uint32_t ms, ui::TimerCallback cb) override {
    idleTimers[++lastTimer] = {ms, std::move(cb)};
    return lastTimer;
  }

  // Tooltip windows: made only when `makesTipWindows`; each made one's owner.
  bool makesTipWindows = false;
  std::vector<intptr_t> tipOwners;
  intptr_t CreateTipWindow(intptr_t owner, ui::TipPointerHandler) override {
    if (!makesTipWindows) return 0;
    tipOwners.push_back(owner);
    return static_cast<intptr_t>(tipOwners.size());
  }
};

}  // namespace velumar::testing
