// The agent's page sessions: one control Process per page session, reached
// by JSON requests that the page shim sends through the agent. The front
// process never builds a session; an origin's worker process owns all the
// sessions of that origin and calls these functions on its control thread
// (the thread that owns the UI's main context), one request at a time.
//
// Request and reply bodies are JSON texts (UTF-8) whose members are written
// down in docs/bridge.md. Handle never throws and always answers a JSON
// object: a malformed or unknown request gets an error reply, never a crash.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velumar::ui {
class UiServices;
}

namespace velumar::agent {

struct PageSessionConfig {
  // The exact origin that opened the session ("https://forms.example.cn").
  std::string origin;
  // The session's own temporary folder (exists, mode 0700); removed by the
  // worker after the session closes.
  std::string tempDir;
  // The desktop UI, or the scripted user in --scripted-user mode. Outlives
  // the session. Timers the control sets run on it.
  ui::UiServices* ui = nullptr;
  // Called on the control thread for events raised outside any request
  // (timers, token hot-plug): one JSON text per event, for the session's
  // event stream.
  std::function<void(std::string eventJson)> asyncEvent;
  // Asked on the control thread before the session's first signature; false
  // refuses that signature (the member gives its cancel result).
  std::function<bool()> consentToSign;
  // Bytes a session may hold (page mirror, pictures, control state) before
  // its requests are refused.
  size_t memoryCap = 256u << 20;
};

class PageSession {
 public:
  virtual ~PageSession() = default;
  // One request of the page: a member call, get or put, the continuation of
  // an earlier reply, or pointer input on a seal holder. Answers the reply.
  virtual std::string Handle(std::string_view requestJson) = 0;
  // What the session holds now, for the per-session cap.
  virtual size_t MemoryBytes() const = 0;
};

// Opens a session from the body of the page's open request. Null, with
// `error` set to a one-line reason, when the body is not a valid open
// request.
std::unique_ptr<PageSession> OpenPageSession(PageSessionConfig config,
                                             std::string_view openRequestJson,
                                             std::string* error);

}  // namespace velumar::agent
