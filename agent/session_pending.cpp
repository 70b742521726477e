// Built into the agent while the page sessions (agent/session/) are not:
// every open request is refused with this reason, so pages get a clear
// answer instead of a session that does nothing.
#include "agent/session_host.h"

namespace velumar::agent {

std::unique_ptr<PageSession> OpenPageSession(PageSessionConfig, std::string_view,
                                             std::string* error) {
  if (error) *error = "page sessions are not built into this agent yet";
  return nullptr;
}

}  // namespace velumar::agent
