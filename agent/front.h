// The agent's front process: checks every request (request_check.h), keeps
// the session tokens and which origin each belongs to, starts one worker
// process per origin and relays requests to it. It never runs a session
// itself.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_settings.h"
#include "agent/origins.h"
#include "server/core/handler.h"

namespace velumar::agent {

struct FrontOptions {
  AgentSettings settings;
  OriginList origins;
  uint16_t port = 0;          // the port listened on, for the Host check
  uint32_t uid = 0;           // the agent's uid, for the peer check
  std::string shim;           // the text of velumar.js ("": not built in)
  std::string workerProgram;  // the program started as a worker (this one)
};

class Front {
 public:
  explicit Front(FrontOptions options);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // The port the server listens on (known once it listens; the Host check
  // refuses every request before).
  void SetPort(uint16_t port);
  // Never throws.
  server::Response Handle(const server::Request& request);
  // Ends event streams and workers; requests after it are refused.
  void Shutdown();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace velumar::agent
