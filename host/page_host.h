// The headless page host: a parsed page, the controls its <object> elements
// host, one script context over both, a scripted user and a virtual clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/process.h"
#include "host/script_deadline.h"
#include "platform/clock/clock.h"
#include "platform/com/dispatch.h"
#include "platform/com/events.h"
#include "platform/dom/dom.h"
#include "platform/scripted/scripted_user.h"

namespace velumar::host {

// What an <object> element hosts: its scripting object and, when it fires
// events, its connection point and the names of its events.
struct HostedObject {
  std::shared_ptr<com::Dispatchable> object;
  com::ConnectionPoint* events = nullptr;
  const com::DispatchTable* eventTable = nullptr;
};

class PageHost;

// The desktop a page can run on instead of the scripted user's answers:
// real windows answer, timers run on its main loop and the clock is real.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual ui::UiServices& ui() = 0;
  // Opens the page window, titled with the page's name.
  virtual void OpenPage(const std::string& title) = 0;
  // Shows the page's picture in its window.
  virtual void ShowPage(const gdi::Surface& picture) = 0;
  // Handles the desktop's events, waiting for one at most `milliseconds`.
  virtual void Wait(int milliseconds) = 0;
  // Timers (those that keep something alive) or windows still pending.
  virtual bool Busy() = 0;
  // Why the page cannot go on (the display went away, the page window was
  // closed), or nothing.
  virtual std::optional<std::string> Gone() = 0;
  // Real pointer input over the page window (client coordinates) goes here.
  std::function<void(uint32_t message, uintptr_t wParam, gdi::Point client)> onPagePointer;
};

// Creates (and sites) the object an <object> element hosts, or nothing. The
// factory sets element.object before siting, as the browser makes the object
// reachable through its element.
using ObjectFactory =
    std::function<std::optional<HostedObject>(PageHost&, dom::Document&, dom::Element&)>;

// The factory of the real page: a WebObject for every <object> of its class id.
ObjectFactory ControlFactory();

class PageHost {
 public:
  explicit PageHost(ObjectFactory factory = ControlFactory());
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Where console output and error reports go (one line each, UTF-8, no
  // trailing newline). Default: stdout and stderr.
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  // Timers run at most this many times before the host gives up on a page
  // that keeps re-arming them.
  size_t maxTimerRuns = 100000;

  // Stops the page once its scripts have run longer than `limit` in all
  // (time waiting for the user in a dialog, message box or menu does not
  // count); Run then returns kTimedOutStatus. A script that reaches no check
  // point is ended by the watchdog, which runs `whenStuck` (the clean-up that
  // must not be skipped) and ends the process. Set before Run.
  void SetScriptTimeLimit(std::chrono::milliseconds limit, std::function<void()> whenStuck);
  // Runs the page on a desktop (set before Run): its windows answer instead
  // of host.user, its main loop runs the timers on the real clock, and the
  // host ends when the scripts are done and nothing on the desktop is
  // pending, or the desktop is gone (status 2, with a line saying why).
  void UseDesktop(Desktop& desktop);
  // The page as its window shows it: white, with every seal holder's
  // picture at its place.
  std::optional<gdi::Surface> PagePicture();
  // True once the time limit was reached.
  bool timedOut() const { return deadline_ && deadline_->expired(); }
  // The main thread's hold on the host state (see ScriptDeadline): taken for
  // each call from script into the host, given back while script runs.
  class HostScope {
   public:
    explicit HostScope(PageHost& host)
        : deadline_(host.deadline_.get()), taken_(deadline_ && deadline_->EnterHost()) {}
    ~HostScope() {
      if (deadline_) deadline_->LeaveHost(taken_);
    }
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

   private:
    ScriptDeadline* deadline_;
    bool taken_;
  };
  class ScriptScope {
   public:
    explicit ScriptScope(PageHost& host)
        : deadline_(host.deadline_.get()), released_(deadline_ && deadline_->EnterScript()) {}
    ~ScriptScope() {
      if (deadline_) deadline_->LeaveScript(released_);
    }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;

   private:
    ScriptDeadline* deadline_;
    bool released_;
  };

  // Decodes the page by its declared charset (UTF-8 when none), creates its objects in document
  // order and runs its scripts in document order; <script src> files are read relative to
  // `baseDir`. `name` labels error reports. A host loads one page.
  void LoadPage(std::string_view html, const std::filesystem::path& baseDir,
                const std::string& name);
  // Runs one more script in the page's context.
  void RunScript(std::string_view source, const std::string& name, uint32_t firstLine = 1);
  // Runs timers on the virtual clock until none is pending.
  void RunTimers();
  // The whole run of the command line: the page, the scripts, the timers.
  // Returns the exit status.
  int Run(const std::filesystem::path& page, const std::vector<std::filesystem::path>& scripts);

  // 0; 1 once a script threw; the code given to host.exit; kTimedOutStatus
  // when the time limit stopped the page.
  int exitStatus() const;
  // Scripts and timers stop: host.exit was called or the time limit reached.
  bool exited() const { return exitCode_.has_value() || timedOut(); }
  bool scriptFailed() const { return scriptFailed_; }

  dom::Document* document() { return document_.get(); }
  scripted::ScriptedUser& user() { return user_; }
  clock::ManualClock& clock() { return clock_; }
  control::Process& process() { return process_; }
  // The element whose control holds the pointer capture (null: none).
  dom::Element* pointerCapture() const { return pointerCapture_; }
  void SetPointerCapture(dom::Element* element, bool capture) {
    if (capture)
      pointerCapture_ = element;
    else if (pointerCapture_ == element)
      pointerCapture_ = nullptr;
  }
  // A distinct, non-zero window handle for each hosted object.
  intptr_t NextContainerWindow() { return nextWindow_++; }

  class Env;

 private:
  friend class Env;
  int RunPage(const std::filesystem::path& page, const std::vector<std::filesystem::path>& scripts);
  void OnObjectInserted(dom::Document& doc, dom::Element& element);
  void RunDesktop();
  void ReportError(const std::string& message);

  clock::ManualClock clock_;
  scripted::ScriptedUser user_{clock_};
  control::Process process_{user_, clock_};
  ObjectFactory factory_;
  std::shared_ptr<dom::Document> document_;
  struct Hosted {
    dom::Element* element;
    HostedObject object;
    uint32_t cookie;
  };
  std::vector<Hosted> hosted_;
  std::unique_ptr<Env> env_;
  Env* envPtr_ = nullptr;  // what event sinks reach; null once script is torn down
  std::optional<int> exitCode_;
  bool scriptFailed_ = false;
  std::unique_ptr<ScriptDeadline> deadline_;
  intptr_t nextWindow_ = 0x10010;
  dom::Element* pointerCapture_ = nullptr;
  Desktop* desktop_ = nullptr;
};

}  // namespace velumar::host
