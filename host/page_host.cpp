/*
 * Runs one page from loading to exit status. LoadPage parses the markup, creates the script
 * environment, hosts a control for each object element the factory accepts, then runs the page's
 * scripts; RunPage follows with the extra scripts and the timers. Controls reach the page through
 * HostSite, and their events reach script through HostSink. Both keep raw pointers to page
 * objects, so the order of tear-down in the destructor matters.
 */
#include "host/page_host.h"

#include <cstdio>

#include "control/web_object.h"
#include "control/page/page_charset.h"
#include "host/hit_test.h"
#include "host/page_load.h"
#include "host/read_file.h"
#include "host/script_env.h"

namespace velumar::host {
namespace {

// What a control sees of its page: the document, its element, its container window and its place.
// The pointers are not owned, so the control has to be released before the document.
class HostSite final : public control::ClientSite {
 public:
  HostSite(PageHost& host, dom::Document* document, dom::Element* element, intptr_t window)
      : host_(host), document_(document), element_(element), window_(window) {}
  dom::Document* document() override { return document_; }
  dom::Element* element() override { return element_; }
  intptr_t containerWindow() override { return window_; }
  gdi::Rect objectRect() override {
    std::optional<gdi::Rect> box = ElementBox(*element_);
    if (!box) return {};
    const int32_t dx = document_->scrollLeft, dy = document_->scrollTop;
    // ElementBox gives page coordinates; taking off the scroll offset gives the place in the view.
    // A left of 40 on a page scrolled by 30 becomes 10.
    return {box->left - dx, box->top - dy, box->right - dx, box->bottom - dy};
  }
  bool SetCapture(bool capture) override {
    host_.SetPointerCapture(element_, capture);
    return true;
  }

 private:
  PageHost& host_;
  dom::Document* document_;
  dom::Element* element_;
  intptr_t window_;
};

// Forwards a control's events to the handlers page script bound for its element.
class HostSink final : public com::EventSink {
 public:
  // Takes the address of the host's environment pointer, not its value, so the sink notices when
  // the destructor sets that pointer to null.
  HostSink(PageHost::Env* const* env, dom::Element* element, const com::DispatchTable* table)
      : env_(env), element_(element), table_(table) {}
  void OnEvent(com::DISPID id, std::span<const com::Variant> args) override {
    // Events raised while the host is being torn down end here, as do events of an object without
    // an event table.
    if (*env_ == nullptr || table_ == nullptr) return;
    const com::MemberInfo* info = table_->Find(id, com::MemberKind::Method);
    if (info == nullptr) return;
    (*env_)->FireEvent(*element_, info->name, args);
  }

 private:
  PageHost::Env* const* env_;
  dom::Element* element_;
  const com::DispatchTable* table_;
};

}  // namespace

ObjectFactory ControlFactory() {
  return [](PageHost& host, dom::Document& doc,
            dom::Element& element) -> std::optional<HostedObject> {
    // An object of another class gives nothing, and OnObjectInserted then leaves the element
    // without a control.
    if (!control::IsControlClassId(element.AttributeOr("classid"))) return std::nullopt;
    std::shared_ptr<control::WebObject> object = control::WebObject::Create(host.process());
    if (!object) return std::nullopt;
    element.object = object;
    object->SetClientSite(std::make_shared<HostSite>(host, &doc, &element, host.NextContainerWindow()));
    return HostedObject{object, &object->Events(), &control::WebObjectEventsTable()};
  };
}

PageHost::PageHost(ObjectFactory factory) : factory_(std::move(factory)) {
  out = [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  err = [](const std::string& line) {
    // Flushing stdout first keeps page output ahead of the error when both streams go to the same
    // place.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

PageHost::~PageHost() {
  // Script first (it holds element wrappers), then the controls, then the page.
  envPtr_ = nullptr;
  // envPtr_ is already null at this point, so an event fired during the reset cannot enter an
  // environment that is half destroyed.
  env_.reset();
  for (auto& h : hosted_) {
    // A cookie of 0 means no sink was attached.
    if (h.object.events != nullptr && h.cookie != 0) h.object.events->Unadvise(h.cookie);
  }
  if (document_) {
    // The hook captures this host; it is removed before the page is taken apart.
    document_->onObjectInserted = nullptr;
    for (dom::Element* e : document_->All()) e->object.reset();
    // Elements that script removed from the tree, or never inserted, can hold controls too.
    for (auto& node : document_->detached()) {
      for (dom::Element* e : dom::Document::ElementsUnder(*node)) e->object.reset();
    }
  }
  // Drops the host's own references while the document still exists, because the sites point into
  // it.
  hosted_.clear();
  document_.reset();
}

int PageHost::exitStatus() const {
  // A code given by script wins over a time-out, and a time-out wins over a script error.
  if (exitCode_) return *exitCode_;
  if (timedOut()) return kTimedOutStatus;
  return scriptFailed_ ? 1 : 0;
}

void PageHost::SetScriptTimeLimit(std::chrono::milliseconds limit,
                                  std::function<void()> whenStuck) {
  // The time does not run yet: Run starts it, so this has to be called before Run.
  deadline_ = std::make_unique<ScriptDeadline>(limit, std::move(whenStuck));
  // Waiting for the user is not the page's running time.
  user_.onWaiting = [this](bool waiting) {
    if (!deadline_) return;
    if (waiting)
      deadline_->BeginWait();
    else
      deadline_->EndWait();
  };
}

void PageHost::ReportError(const std::string& message) {
  scriptFailed_ = true;
  if (err) err(message);
}

void PageHost::OnObjectInserted(dom::Document& doc, dom::Element& element) {
  if (element.object || !factory_) return;  // already hosting
  std::optional<HostedObject> made = factory_(*this, doc, element);
  if (!made || !made->object) return;
  // ControlFactory has already set this; the test covers a factory that only returns the object.
  if (!element.object) element.object = made->object;
  uint32_t cookie = 0;
  if (made->events != nullptr) {
    cookie = made->events->Advise(std::make_shared<HostSink>(&envPtr_, &element, made->eventTable));
  }
  hosted_.push_back({&element, *made, cookie});
  if (env_) env_->MarkNamesChanged();
}

void PageHost::LoadPage(std::string_view html, const std::filesystem::path& baseDir,
                        const std::string& name) {
  if (document_) {
    ReportError("velumar-host: a host loads one page");
    return;
  }
  control::page::DecodedPage decoded = control::page::DecodePage(html);
  document_ = dom::ParseDocument(decoded.html);
  document_->charset = decoded.charset;
  env_ = std::make_unique<Env>(*this, baseDir);
  // Set before objects are announced, so their sinks find an environment as soon as they are
  // attached.
  envPtr_ = env_.get();
  document_->onObjectInserted = [this](dom::Document& doc, dom::Element& element) {
    OnObjectInserted(doc, element);
  };
  // Parsing ran without the hook, so the objects in the markup are announced here. They exist
  // before the first page script runs; those inserted later come through the hook.
  document_->NotifyObjects(*document_);
  env_->Start();
  env_->RunScript(kLoadPrelude, "velumar-host", 1);
  env_->RunPageScripts(name);
  env_->RunScript(kFireLoad, name + " (load)", 1);
}

void PageHost::RunScript(std::string_view source, const std::string& name, uint32_t firstLine) {
  if (!env_ || exited()) return;
  env_->RunScript(source, name, firstLine);
}

// Keeps a plain pointer, so the desktop must outlive the host's use of it. Call this before Run,
// which opens the page window only when a desktop is set.
void PageHost::UseDesktop(Desktop& desktop) {
  desktop_ = &desktop;
  user_.SetFace(&desktop.ui());
  clock_.FollowRealTime();
  desktop.onPagePointer = [this](uint32_t message, uintptr_t wParam, gdi::Point client) {
    if (envPtr_ == nullptr || exited()) return;
    envPtr_->OnPageWindowMessage(message, wParam, ui::PointParam(client.x, client.y));
  };
}

void PageHost::RunDesktop() {
  // The page's picture is drawn anew at most this often while events come.
  constexpr int64_t kRepaintMilliseconds = 100;
  // Starts one interval in the past: at time 0 the difference is already 100, so the first pass
  // paints at once.
  int64_t painted = -kRepaintMilliseconds;
  while (true) {
    if (std::optional<std::string> gone = desktop_->Gone()) {
      if (err) err("velumar-host: " + *gone);
      // A code that script has already set is kept.
      if (!exitCode_) exitCode_ = 2;
      return;
    }
    const int64_t now = clock_.NowMilliseconds();
    if (now - painted >= kRepaintMilliseconds) {
      if (std::optional<gdi::Surface> picture = PagePicture()) desktop_->ShowPage(*picture);
      painted = now;
    }
    // An open page window alone does not keep the run going; without pending work the loop ends.
    if (exited() || !desktop_->Busy()) return;
    // Waiting for the desktop (a person, a timer) is not the page's running time.
    if (deadline_) deadline_->BeginWait();
    desktop_->Wait(static_cast<int>(kRepaintMilliseconds));
    if (deadline_) deadline_->EndWait();
  }
}

void PageHost::RunTimers() {
  if (!env_) return;
  if (desktop_ != nullptr) {
    RunDesktop();
    return;
  }
  // A repeating timer would keep the queue from emptying, so the number of runs is capped.
  // Reaching the cap with timers left counts as a script failure.
  size_t runs = user_.timers().RunUntilIdle(maxTimerRuns, [this] { return exited(); });
  if (!exited() && !user_.timers().empty() && runs >= maxTimerRuns) {
    ReportError("velumar-host: timers still pending after " + std::to_string(runs) + " runs");
  }
}

int PageHost::Run(const std::filesystem::path& page,
                  const std::vector<std::filesystem::path>& scripts) {
  if (deadline_) deadline_->Start();
  int status = RunPage(page, scripts);
  // The clean-up that follows (controls, page, module) is not timed.
  if (deadline_) deadline_->Stop();
  return status;
}

int PageHost::RunPage(const std::filesystem::path& page,
                      const std::vector<std::filesystem::path>& scripts) {
  std::optional<std::string> html = ReadRegularFile(page);
  if (!html) {
    if (err) err("velumar-host: cannot read " + page.string());
    // Returned directly, without marking a script failure, so an unreadable page gives 2 and not
    // 1.
    return 2;
  }
  std::filesystem::path base = page.parent_path();
  if (desktop_ != nullptr) desktop_->OpenPage(page.filename().string());
  // A bare file name has an empty parent path, so the current directory serves as the base.
  LoadPage(*html, base.empty() ? std::filesystem::path(".") : base, page.filename().string());
  for (const auto& script : scripts) {
    if (exited()) break;
    std::optional<std::string> source = ReadRegularFile(script);
    if (!source) {
      // The remaining scripts still run, but the failure is recorded and the status becomes 1
      // unless an exit code or a time-out overrides it.
      ReportError("velumar-host: cannot read " + script.string());
      continue;
    }
    RunScript(*source, script.filename().string());
  }
  if (!exited()) RunTimers();
  return exitStatus();
}

}  // namespace velumar::host
