/*
 * Runs one origin's page sessions in a single-threaded loop over a socket to the front process.
 * Each pass runs due timers, lets the desktop work briefly, waits for bytes, and dispatches the
 * frames decoded from them, answering each with a reply. Sessions live in slots keyed by the
 * frame's session id; a slot owns the session, its temporary folder and, in scripted mode, its
 * user and clock. A session over its memory cap is only marked as ended during dispatch and is
 * destroyed at the start of the next pass.
 */
#include "agent/worker.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent/consent.h"
#include "agent/frame.h"
#include "agent/scripted_json.h"
#include "agent/session_host.h"
#include "platform/fs/files.h"
#include "platform/linux/gtk_ui.h"
#include "platform/scripted/scripted_user.h"

namespace velumar::agent {

namespace {

using Json = nlohmann::json;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ErrorJson(const std::string& reason) {
  // Invalid UTF-8 in the reason is replaced, since the default dump would throw on it.
  return Json{{"error", reason}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How often the desktop's main context runs between frames while the
// worker waits: its timers and windows lag at most this much.
constexpr int kDesktopSliceMs = 10;

// One page session and what it runs on: the desktop's windows, or a
// scripted user of its own whose clock is moved to real time before each
// request and each due timer.
struct Slot {
  // Declared before the user built on it, so it is destroyed after that user.
  clock::ManualClock clock;
  std::unique_ptr<scripted::ScriptedUser> user;  // scripted mode only
  ui::UiServices* ui = nullptr;
  std::unique_ptr<PageSession> session;
  std::string tempDir;
  int64_t openedMs = 0;
  bool consented = false;
  bool ended = false;

  ~Slot() {
    session.reset();  // before its folder and its user go
    // Empty when Open could not create a folder. A failed removal is ignored, as the slot is going
    // away anyway.
    if (!tempDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempDir, ec);
    }
  }
  // Scripted time counts milliseconds since the session opened: opened at 5000 and now 5300,
  // timers due up to 300 run. Does nothing for desktop sessions.
  void CatchUp() {
    if (user) user->timers().RunDue(NowMs() - openedMs);
  }
};

class Worker {
 public:
  explicit Worker(const WorkerOptions& options) : options_(options) {}

  // Returns 3 when there is no display, 0 when reading finds the front gone, and 1 when the
  // display is lost, polling fails, a frame is malformed or a reply cannot be written.
  int Run() {
    if (!options_.scriptedUser) {
      desktop_ = desktop::GtkUi::Open(ansi_);
      if (!desktop_) {
        std::fprintf(stderr, "velumar-agent worker %s: no display for the desktop's windows\n",
                     options_.origin.c_str());
        return 3;
      }
    }
    uint8_t buffer[65536];
    while (true) {
      RunDueTimers();
      int timeout = NextTimeout();
      if (desktop_) {
        desktop_->Iterate(0);
        if (desktop_->displayLost()) return 1;
        timeout = std::min(timeout, kDesktopSliceMs);
      }
      pollfd p{options_.fd, POLLIN, 0};
      int ready = ::poll(&p, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return 1;
      if (ready == 0) continue;
      ssize_t n = ::recv(options_.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // the front is gone: every session ends
      decoder_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      // Requests may carry private text, so the raw bytes are wiped once the decoder has been fed.
      SecureZero(buffer, static_cast<size_t>(n));
      // One read can hold several frames or only part of one. Complete frames are answered here
      // before the decoder is checked for failure.
      while (std::optional<Frame> frame = decoder_.Next()) {
        if (!Dispatch(*frame)) return 1;
      }
      if (decoder_.failed()) {
        std::fprintf(stderr, "velumar-agent worker %s: a malformed frame from the front\n",
                     options_.origin.c_str());
        return 1;
      }
    }
  }

 private:
  // Ended slots are swept after the loop, because erasing inside it would invalidate the
  // iteration.
  void RunDueTimers() {
    for (auto& [id, slot] : slots_) {
      if (!slot->ended) slot->CatchUp();
    }
    SweepEnded();
  }

  // Waits at most a second, or less if a scripted timer is due sooner. With a session opened at
  // 5000, now 5300 and a timer due at 450, the wait is 150 ms; an overdue timer gives 0.
  int NextTimeout() const {
    int64_t now = NowMs();
    int64_t wait = 1000;
    for (const auto& [id, slot] : slots_) {
      if (!slot->user) continue;
      std::optional<int64_t> due = slot->user->timers().NextDue();
      if (due) wait = std::min(wait, std::max<int64_t>(0, *due - (now - slot->openedMs)));
    }
    return static_cast<int>(wait);
  }

  bool Reply(const Frame& to, uint32_t status, std::string body) {
    Frame reply;
    reply.type = FrameType::Reply;
    reply.session = to.session;
    reply.request = to.request;
    reply.status = status;
    reply.body.assign(body);
    // The frame has its own copy by now, so this one is wiped.
    WipeString(body);
    return WriteFrame(options_.fd, reply);
  }

  bool Dispatch(const Frame& frame) {
    auto found = slots_.find(frame.session);
    // An ended slot counts as absent until it is swept, so later calls in the same batch get 410.
    Slot* slot = found == slots_.end() || found->second->ended ? nullptr : found->second.get();
    switch (frame.type) {
      case FrameType::Open:
        return Open(frame);
      case FrameType::Call: {
        if (!slot) return Reply(frame, 410, ErrorJson("no such session"));
        slot->CatchUp();
        std::string answer;
        try {
          answer = slot->session->Handle(frame.body);
        } catch (...) {
          answer = ErrorJson("the request failed");
        }
        // The reply goes out before the cap is checked, so the call that crossed it still gets its
        // answer, followed by the Ended frame. Usage exactly at the cap is allowed.
        bool ok = Reply(frame, 200, std::move(answer));
        if (slot->session->MemoryBytes() > options_.sessionMemory) {
          std::fprintf(stderr, "velumar-agent worker %s: session %u ended: over its memory cap\n",
                       options_.origin.c_str(), frame.session);
          End(frame.session, "the session is over its memory cap");
        }
        return ok;
      }
      case FrameType::Close:
        // Erasing destroys the session and removes its folder before the reply is sent. An unknown
        // id also gets 200, so closing twice is harmless.
        slots_.erase(frame.session);
        return Reply(frame, 200, "{}");
      case FrameType::Answers: {
        if (!slot || !slot->user) return Reply(frame, 410, ErrorJson("no such session"));
        std::vector<scripted::UserAnswer> answers;
        std::string error;
        // The whole list is parsed before any answer is pushed, so a malformed one leaves the
        // scripted user unchanged.
        if (!ParseAnswers(frame.body, answers, error)) return Reply(frame, 400, ErrorJson(error));
        for (auto& answer : answers) slot->user->Push(std::move(answer));
        return Reply(frame, 200, Json{{"pending", slot->user->pendingAnswers()}}.dump());
      }
      case FrameType::Shown:
        if (!slot || !slot->user) return Reply(frame, 410, ErrorJson("no such session"));
        return Reply(frame, 200, "{\"shown\":" + ShownJson(slot->user->shown()) + "}");
      case FrameType::Reply:
      case FrameType::Event:
      case FrameType::Ended:
        break;
    }
    return Reply(frame, 400, ErrorJson("not a request"));
  }

  bool Open(const Frame& frame) {
    if (slots_.contains(frame.session)) return Reply(frame, 409, ErrorJson("session exists"));
    auto slot = std::make_unique<Slot>();
    slot->openedMs = NowMs();
    if (desktop_) {
      slot->ui = desktop_.get();
    } else {
      slot->user = std::make_unique<scripted::ScriptedUser>(slot->clock);
      slot->ui = slot->user.get();
    }
    std::optional<std::string> temp = fs::TemporaryFolder();
    if (temp) {
      std::string pattern = *temp + "agent-XXXXXX";
      // mkdtemp fills in the X's in place and creates the folder with mode 0700. tempDir is set
      // only on success, so the slot never removes a folder it did not create.
      if (::mkdtemp(pattern.data())) slot->tempDir = pattern;
    }
    if (slot->tempDir.empty()) return Reply(frame, 500, ErrorJson("no temporary folder"));
    PageSessionConfig config;
    config.origin = options_.origin;
    config.tempDir = slot->tempDir;
    config.ui = slot->ui;
    config.memoryCap = options_.sessionMemory;
    const uint32_t id = frame.session;
    const int fd = options_.fd;
    // Captures the descriptor and id by value, so sending an event needs neither the slot nor the
    // worker.
    config.asyncEvent = [fd, id](std::string eventJson) {
      Frame event;
      event.type = FrameType::Event;
      event.session = id;
      event.body.assign(eventJson);
      WriteFrame(fd, event);
    };
    // Stays valid when the slot moves into the map, since only the owning pointer moves, not the
    // Slot itself.
    Slot* raw = slot.get();
    const std::string origin = options_.origin;
    config.consentToSign = [raw, origin]() {
      if (raw->consented) return true;
      std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
      // Without a settings store the signature is refused and the user is not asked. Only a yes is
      // remembered in the slot; after a refusal, the next call asks again.
      if (!store) return false;
      raw->consented = AskConsentToSign(*raw->ui, origin, *store);
      return raw->consented;
    };
    std::string error;
    slot->session = OpenPageSession(std::move(config), frame.body, &error);
    // The slot is not in the map yet, so returning here destroys it, removes its folder and leaves
    // the id free.
    if (!slot->session) return Reply(frame, 400, ErrorJson(error.empty() ? "not an open request" : error));
    slots_[frame.session] = std::move(slot);
    return Reply(frame, 200, "{}");
  }

  // Ends a session the worker itself gave up; the front forgets its token.
  void End(uint32_t id, const std::string& why) {
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    // Only marked, not erased: Dispatch still holds a pointer to this slot when it calls End.
    it->second->ended = true;
    Frame ended;
    ended.type = FrameType::Ended;
    ended.session = id;
    ended.body.assign(why);
    WriteFrame(options_.fd, ended);
  }

  void SweepEnded() { std::erase_if(slots_, [](const auto& entry) { return entry.second->ended; }); }

  WorkerOptions options_;
  // Kept across reads, so a frame split between two of them can be completed.
  FrameDecoder decoder_;
  // Handed to the desktop when it opens, and declared first so that it outlives it.
  text::AnsiCodec ansi_{936};
  std::unique_ptr<desktop::GtkUi> desktop_;  // without the scripted user
  // Before the desktop: sessions close their windows as they go.
  std::map<uint32_t, std::unique_ptr<Slot>> slots_;
};

}  // namespace

int RunWorker(const WorkerOptions& options) {
  // The worker is destroyed on return whatever the exit code, which closes the remaining sessions
  // and removes their folders.
  Worker worker(options);
  return worker.Run();
}

}  // namespace velumar::agent
