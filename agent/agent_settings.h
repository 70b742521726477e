// The agent's settings: built-in defaults, then the [agent] section of the
// user's agent.ini (in the settings folder), then the command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace velumar::agent {

struct AgentSettings {
  uint16_t port = 27581;  // 0: a free port
  std::string portFile;   // gets the bound port as one decimal line
  std::string originsFile = "/etc/velumar/agent-origins";
  bool scriptedUser = false;
  unsigned idleSeconds = 1800;         // a session unused this long is closed
  size_t sessionMemory = size_t{256} << 20;  // bytes a session may hold
  // Open HTTP connections at once: room for every session's event stream
  // beside its calls.
  unsigned maxConnections = 1024;
  unsigned maxSessions = 256;          // sessions of all origins at once
  unsigned maxOriginSessions = 64;     // sessions of one origin at once
  size_t maxBody = size_t{64} << 20;   // bytes of one request's body
  unsigned connectionTimeout = 120;    // seconds a silent connection is kept
  bool checkPeerUid = true;            // the peer must be the agent's own uid
};

// Reads the [agent] section: port, idle-seconds, session-memory-mb,
// max-connections, max-sessions, max-sessions-per-origin, max-body-mb,
// connection-timeout,
// check-peer-uid (0 or 1). A value that is no number in range is skipped
// with a line in `problems`.
void ReadSettingsFile(settings::SettingsStore& store, AgentSettings& settings,
                      std::vector<std::string>& problems);

enum class ArgumentsResult { Run, Help, Worker, Error };

// What the worker process is told on its command line.
struct WorkerArguments {
  int fd = -1;
  std::string origin;
};

// Applies the command line over `settings`. Error: `error` says why.
ArgumentsResult ParseArguments(int argc, const char* const* argv, AgentSettings& settings,
                               WorkerArguments& worker, std::string& error);

extern const char kUsage[];

}  // namespace velumar::agent
