// An origin's worker process: owns every page session of that origin, so a
// token login, an open signer and the PIN cache (which belong to a whole OS
// process) never serve another site. Its control thread reads the front's
// frames from one socket and answers them in order; it ends when the front
// closes the socket.
#pragma once
#include <cstddef>
#include <string>

namespace velumar::agent {

struct WorkerOptions {
  int fd = -1;         // the socket to the front
  std::string origin;  // the one origin this worker serves
  size_t sessionMemory = size_t{256} << 20;
  bool scriptedUser = false;
};

// Runs until the front goes; answers the process's exit status.
int RunWorker(const WorkerOptions& options);

}  // namespace velumar::agent
