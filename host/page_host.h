// The headless page host: a parsed page, the controls its <object> elements
// host, one script context over both, a scripted user and a virtual clock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/process.h"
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

  // Decodes the page by its declared charset (UTF-8 when none), creates its objects in document order and runs
  // its scripts in document order; <script src> files are read relative to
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

  // 0; 1 once a script threw; or the code given to host.exit.
  int exitStatus() const;
  bool exited() const { return exitCode_.has_value(); }
  bool scriptFailed() const { return scriptFailed_; }

  dom::Document* document() { return document_.get(); }
  scripted::ScriptedUser& user() { return user_; }
  clock::ManualClock& clock() { return clock_; }
  control::Process& process() { return process_; }
  // A distinct, non-zero window handle for each hosted object.
  intptr_t NextContainerWindow() { return nextWindow_++; }

  class Env;

 private:
  friend class Env;
  void OnObjectInserted(dom::Document& doc, dom::Element& element);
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
  intptr_t nextWindow_ = 0x10010;
};

}  // namespace velumar::host
