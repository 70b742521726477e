// A page session for the agent's own tests, standing in for the real one:
// it answers requests of the form {"session": ..., "op": ...} so tests can
// see which process and origin answered, ask for consent, raise an event
// from a timer, show a dialog, and grow its memory.
//   echo   {"echo": data, "pid": the worker's pid, "origin": ..., "calls": n}
//   sign   {"signed": what consentToSign answered}
//   grow   {"bytes": what the session holds after adding "bytes"}
//   event  arms a timer of "ms"; it raises {"event": "text"}; answers {"armed": true}
//   dialog shows a password dialog; {"button": "ok"|"cancel", "typed": bytes typed}
// An open request {"fail": true} is refused.
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/session_host.h"
#include "platform/ui/ui.h"

namespace velumar::agent {

namespace {

using Json = nlohmann::json;

class FakeSession final : public PageSession {
 public:
  explicit FakeSession(PageSessionConfig config) : config_(std::move(config)) {}

  std::string Handle(std::string_view requestJson) override {
    Json request = Json::parse(requestJson, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return R"({"error":"malformed"})";
    ++calls_;
    const std::string op = request.value("op", "");
    Json reply;
    if (op == "echo") {
      reply = {{"echo", request.value("data", Json())},
               {"pid", ::getpid()},
               {"origin", config_.origin},
               {"calls", calls_},
               {"tempDir", std::filesystem::is_directory(config_.tempDir)}};
    } else if (op == "sign") {
      reply = {{"signed", config_.consentToSign && config_.consentToSign()}};
    } else if (op == "grow") {
      bytes_ += request.value("bytes", size_t{0});
      reply = {{"bytes", bytes_}};
    } else if (op == "event") {
      const std::string text = request.value("text", "");
      auto raise = config_.asyncEvent;
      config_.ui->SetTimer(request.value("ms", 10u),
                           [raise, text] { raise(Json{{"event", text}}.dump()); });
      reply = {{"armed", true}};
    } else if (op == "dialog") {
      ui::DialogRequest dialog;
      dialog.id = 201;
      dialog.title = "password";
      dialog.fields.push_back({"password", "password:", "", true, 31});
      dialog.buttons = {"OK", "Cancel"};
      ui::DialogResult result = config_.ui->RunDialog(dialog, {});
      const bool ok = result.button != ui::DialogResult::Button::Cancel;
      reply = {{"button", ok ? "ok" : "cancel"}, {"typed", ok ? result.fields["password"].size() : 0}};
    } else {
      reply = {{"error", "unknown op"}};
    }
    return reply.dump();
  }

  size_t MemoryBytes() const override { return bytes_; }

 private:
  PageSessionConfig config_;
  int calls_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<PageSession> OpenPageSession(PageSessionConfig config,
                                             std::string_view openRequestJson,
                                             std::string* error) {
  Json request = Json::parse(openRequestJson, nullptr, false);
  if (request.is_discarded() || !request.is_object() || request.value("fail", false)) {
    if (error) *error = "the fake session was asked to fail";
    return nullptr;
  }
  return std::make_unique<FakeSession>(std::move(config));
}

}  // namespace velumar::agent
