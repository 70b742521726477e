/*
 * Fills an AgentSettings from agent.ini and then from the command line. Both go through one table
 * that pairs a setting's name with its range and a function that stores it, so a number is checked
 * alike wherever it comes from. The two functions write into the same struct, which means the one
 * called later wins. A bad value in the file costs a problem line and leaves the field as it was,
 * while a bad argument ends the parse with an error. The options that make the process a worker
 * are read here too and change the result the caller switches on.
 */
#include "agent/agent_settings.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace velumar::agent {

const char kUsage[] =
    "usage: velumar-agent [--port N] [--port-file FILE] [--origins FILE] [--scripted-user]\n"
    "                     [--idle-seconds N] [--session-memory-mb N] [--max-connections N]\n"
    "                     [--max-sessions N] [--max-sessions-per-origin N] [--max-body-mb N]\n"
    "\n"
    "The local agent that runs the seal control for pages open in a browser. It\n"
    "listens on 127.0.0.1 only and answers pages whose origin is on the allow-list.\n"
    "\n"
    "  --port N             the port to listen on (default 27581; 0: a free one)\n"
    "  --port-file FILE     write the bound port to FILE as one line once listening\n"
    "  --origins FILE       the allow-list, one exact origin a line\n"
    "                       (default /etc/velumar/agent-origins)\n"
    "  --scripted-user      windows are answered by a scripted user set through the\n"
    "                       test endpoints under /v1/test/ (no display needed)\n"
    "  --idle-seconds N     close a session unused for N seconds (default 1800)\n"
    "  --session-memory-mb N  what one session may hold (default 256)\n"
    "  --max-connections N  open connections at once (default 1024)\n"
    "  --max-sessions N     sessions at once, of all origins (default 256)\n"
    "  --max-sessions-per-origin N  sessions of one origin at once (default 64)\n"
    "  --max-body-mb N      the largest request body (default 64)\n"
    "  --help               this text\n"
    "\n"
    "Defaults come from the [agent] section of agent.ini in the user's settings\n"
    "folder ($XDG_CONFIG_HOME/velumar): port, idle-seconds, session-memory-mb,\n"
    "max-connections, max-sessions, max-sessions-per-origin, max-body-mb,\n"
    "connection-timeout, check-peer-uid.\n";

namespace {

// Takes plain decimal digits filling the whole text: "12x", "-1", " 5" and an empty text give
// nothing, and so does a number too large for 64 bits, which from_chars reports through ec.
std::optional<uint64_t> Number(std::string_view text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

struct NumericSetting {
  const char* name;  // the file's key and, after "--", the option
  uint64_t low, high;
  // A plain function pointer is enough because the table's lambdas capture nothing.
  void (*apply)(AgentSettings&, uint64_t);
};

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The casts do not check, so each upper limit must fit its field: 65535 for the 16-bit port, for
// example. The largest session memory, 65536 MiB, is 2^36 bytes and needs a 64-bit size_t. A new
// row becomes a file key and an option at once, unless ParseArguments excludes it; the usage text
// is kept by hand.
const NumericSetting kNumeric[] = {
    {"port", 0, 65535, [](AgentSettings& s, uint64_t v) { s.port = static_cast<uint16_t>(v); }},
    {"idle-seconds", 1, 7 * 24 * 3600,
     [](AgentSettings& s, uint64_t v) { s.idleSeconds = static_cast<unsigned>(v); }},
    {"session-memory-mb", 1, 64 * 1024,
     [](AgentSettings& s, uint64_t v) { s.sessionMemory = static_cast<size_t>(v * kMiB); }},
    {"max-connections", 4, 65536,
     [](AgentSettings& s, uint64_t v) { s.maxConnections = static_cast<unsigned>(v); }},
    {"max-sessions", 1, 65536,
     [](AgentSettings& s, uint64_t v) { s.maxSessions = static_cast<unsigned>(v); }},
    {"max-sessions-per-origin", 1, 65536,
     [](AgentSettings& s, uint64_t v) { s.maxOriginSessions = static_cast<unsigned>(v); }},
    {"max-body-mb", 1, 1000,
     [](AgentSettings& s, uint64_t v) { s.maxBody = static_cast<size_t>(v * kMiB); }},
    {"connection-timeout", 1, 24 * 3600,
     [](AgentSettings& s, uint64_t v) { s.connectionTimeout = static_cast<unsigned>(v); }},
    {"check-peer-uid", 0, 1, [](AgentSettings& s, uint64_t v) { s.checkPeerUid = v != 0; }},
};

}  // namespace

void ReadSettingsFile(settings::SettingsStore& store, AgentSettings& settings,
                      std::vector<std::string>& problems) {
  for (const NumericSetting& setting : kNumeric) {
    std::optional<std::string> text = store.ReadProfileString("agent.ini", "agent", setting.name);
    // A missing key keeps the value already in `settings` and is no problem.
    if (!text) continue;
    std::optional<uint64_t> value = Number(*text, setting.low, setting.high);
    if (!value) {
      problems.push_back(std::string("agent.ini: ") + setting.name + " = \"" + *text +
                         "\" is not a number from " + std::to_string(setting.low) + " to " +
                         std::to_string(setting.high));
      // One bad value does not stop the others from being read.
      continue;
    }
    setting.apply(settings, *value);
  }
}

// Reads from left to right, so the last of a repeated option counts. Values applied before an
// error stay in `settings`.
ArgumentsResult ParseArguments(int argc, const char* const* argv, AgentSettings& settings,
                               WorkerArguments& worker, std::string& error) {
  bool isWorker = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` onto the value so that the loop steps over it; call it once per option. The value
    // is taken as it is: "--origins --help" names a file called "--help".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    // Returns at once, so later arguments are not checked; an error before it is reported instead.
    if (arg == "--help" || arg == "-h") return ArgumentsResult::Help;
    if (arg == "--scripted-user") {
      settings.scriptedUser = true;
      continue;
    }
    if (arg == "--port-file" || arg == "--origins") {
      const char* v = value();
      if (!v) return ArgumentsResult::Error;
      (arg == "--port-file" ? settings.portFile : settings.originsFile) = v;
      continue;
    }
    // Started by the agent itself: the worker of one origin on descriptor FD.
    if (arg == "--worker-fd" || arg == "--worker-origin") {
      const char* v = value();
      if (!v) return ArgumentsResult::Error;
      // Either option marks a worker; the test after the loop then demands both, in whatever order
      // they came.
      isWorker = true;
      if (arg == "--worker-origin") {
        worker.origin = v;
      } else if (std::optional<uint64_t> fd = Number(v, 0, 65535)) {
        worker.fd = static_cast<int>(*fd);
      } else {
        error = "--worker-fd takes a descriptor number";
        return ArgumentsResult::Error;
      }
      continue;
    }
    bool known = false;
    for (const NumericSetting& setting : kNumeric) {
      // The length test must come first, since substr(2) throws on a one-character argument. The
      // two names left out here can be set from agent.ini only and end up as unknown options.
      if (arg.size() < 3 || arg.substr(2) != setting.name || std::string_view(setting.name) == "check-peer-uid" ||
          std::string_view(setting.name) == "connection-timeout") {
        continue;
      }
      known = true;
      // `arg` still views the option's own text after this moves `i`, so the message below names
      // the right option.
      const char* v = value();
      if (!v) return ArgumentsResult::Error;
      std::optional<uint64_t> number = Number(v, setting.low, setting.high);
      if (!number) {
        error = std::string(arg) + " takes a number from " + std::to_string(setting.low) +
                " to " + std::to_string(setting.high) + ", not \"" + v + "\"";
        return ArgumentsResult::Error;
      }
      setting.apply(settings, *number);
    }
    if (!known) {
      error = "unknown option " + std::string(arg);
      return ArgumentsResult::Error;
    }
  }
  if (isWorker) {
    // The descriptor starts at -1, so a negative one means it was not given; an empty origin
    // counts as missing too.
    if (worker.fd < 0 || worker.origin.empty()) {
      error = "a worker needs --worker-fd and --worker-origin";
      return ArgumentsResult::Error;
    }
    return ArgumentsResult::Worker;
  }
  return ArgumentsResult::Run;
}

}  // namespace velumar::agent
