// velumar-agent: the per-user process that runs the seal control for pages
// in a browser (see front.h and worker.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/agent_main.h"
#include "agent/agent_settings.h"
#include "agent/front.h"
#include "agent/peer_uid.h"
#include "agent/shim_text.h"
#include "agent/worker.h"
#include "platform/settings_store.h"
#include "server/http/http_server.h"

namespace {

using namespace velumar;
using namespace velumar::agent;

// Returns 2, the status a bad command line also gives, so a start-up step can report and leave
// with one `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "velumar-agent: %s\n", message.c_str());
  return 2;
}

// Writes the port as one line; readers see the whole line or no file.
bool WritePortFile(const std::string& path, uint16_t port, std::string& error) {
  // The temporary name sits beside the target, because rename replaces a file in one step only
  // within one filesystem.
  const std::string temporary = path + ".tmp";
  // O_EXCL refuses a name that already exists, a symbolic link included, so a leftover ".tmp"
  // makes this fail with "File exists".
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = std::to_string(port) + "\n";
  // A short write counts as failure; the line is at most six bytes, as in "65535\n".
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before the unlink, whose own errno could replace the cause.
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace velumar::agent {

int AgentMain(int argc, char** argv) {
  AgentSettings settings;
  std::vector<std::string> problems;
  // The file is read before the arguments so that the command line wins; without a store the
  // built-in defaults stand.
  if (std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore()) {
    ReadSettingsFile(*store, settings, problems);
  }
  WorkerArguments workerArgs;
  std::string error;
  switch (ParseArguments(argc, argv, settings, workerArgs, error)) {
    case ArgumentsResult::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case ArgumentsResult::Error:
      std::fprintf(stderr, "velumar-agent: %s\n%s", error.c_str(), kUsage);
      return 2;
    case ArgumentsResult::Worker: {
      ::signal(SIGPIPE, SIG_IGN);
      // A worker reads agent.ini as well, but the front passes it --session-memory-mb, and that
      // overrides the file.
      WorkerOptions options;
      options.fd = workerArgs.fd;
      options.origin = workerArgs.origin;
      options.sessionMemory = settings.sessionMemory;
      options.scriptedUser = settings.scriptedUser;
      return RunWorker(options);
    }
    case ArgumentsResult::Run:
      break;
  }
  // Printed after the switch, so the front reports bad settings once and its workers do not repeat
  // them.
  for (const std::string& problem : problems) std::fprintf(stderr, "velumar-agent: %s\n", problem.c_str());

  // A variable that is set but empty counts as missing; the scripted user opens no windows and
  // skips the test.
  if (!settings.scriptedUser) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
      return Fail(
          "no display for the desktop's windows: DISPLAY or WAYLAND_DISPLAY must name the "
          "desktop (or run with --scripted-user)");
    }
  }

  settings::FileContents list = settings::ReadInstallationFile(settings.originsFile, size_t{1} << 20);
  if (list.status != settings::FileStatus::Ok) {
    const char* why = list.status == settings::FileStatus::Missing    ? "no such file"
                      : list.status == settings::FileStatus::TooLarge ? "larger than 1 MiB"
                                                                      : "cannot be read";
    return Fail("the origin allow-list " + settings.originsFile + ": " + why);
  }
  std::vector<std::string> listProblems;
  FrontOptions front;
  front.origins = OriginList::Parse(
      std::string_view(reinterpret_cast<const char*>(list.bytes.data()), list.bytes.size()),
      &listProblems);
  for (const std::string& problem : listProblems) {
    std::fprintf(stderr, "velumar-agent: %s: %s (left out)\n", settings.originsFile.c_str(),
                 problem.c_str());
  }
  // An empty list is only warned about; the agent still starts and listens.
  if (front.origins.size() == 0) {
    std::fprintf(stderr, "velumar-agent: %s names no origin: every page is refused\n",
                 settings.originsFile.c_str());
  }
  // Workers are this same executable started with --worker-fd and --worker-origin, which
  // ParseArguments turns into the Worker case above.
  std::optional<std::string> self = settings::RunningExecutablePath();
  if (!self) return Fail("cannot find this program's own file to start workers");
  front.settings = settings;
  // This may still be 0 for "a free port"; SetPort below puts in the real number.
  front.port = settings.port;
  front.uid = static_cast<uint32_t>(::getuid());
  front.shim = std::string(ShimText());
  front.workerProgram = *self;

  // Signals are taken by sigwait below, in no other thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  // The mask must be set before Front and the server start threads, since a new thread inherits
  // it. A thread with these signals open could take one, and its default action would end the
  // process without the shutdown below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Declared before the server, so it is destroyed after it: the handler passed to Start refers to
  // this object.
  Front agent(std::move(front));
  server::HttpServerOptions http;
  http.host = "127.0.0.1";
  http.port = settings.port;
  // A handler blocks until its worker replies, and an event stream can wait for seconds, so
  // connections must not share a thread.
  http.threadPerConnection = true;
  http.maxConnections = settings.maxConnections;
  http.maxConnectionsPerIp = 0;  // every peer is 127.0.0.1
  http.maxBody = settings.maxBody;
  http.timeoutSeconds = settings.connectionTimeout;
  if (settings.checkPeerUid) {
    http.peerUid = [](const server::Request& r) {
      return LoopbackPeerUid(r.client, r.clientPort, r.local, r.localPort);
    };
  }
  server::HttpServer server;
  if (!server.Start(
          http, [&agent](const server::Request& request) { return agent.Handle(request); },
          nullptr, error)) {
    return Fail(error);
  }
  // With port 0 the number is known only once the server has bound it.
  agent.SetPort(server.port());
  // Written after Start, so whoever finds the file can already connect.
  if (!settings.portFile.empty() && !WritePortFile(settings.portFile, server.port(), error)) {
    server.Stop(0);
    return Fail("cannot write the port file " + error);
  }
  std::fprintf(stderr, "velumar-agent: listening on 127.0.0.1:%u\n", server.port());
  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::fprintf(stderr, "velumar-agent: stopping (signal %d)\n", signal);
  // Shutdown comes before Stop: it ends the event streams and waits for the workers, which frees
  // handlers blocked on either.
  agent.Shutdown();
  server.Stop(2);
  return 0;
}

}  // namespace velumar::agent
