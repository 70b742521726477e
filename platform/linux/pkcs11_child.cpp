// The child check of PKCS#11 modules and p11-kit's registered modules.
#include <fcntl.h>
#include <p11-kit/p11-kit.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/unique_fd.h"
#include "platform/pkcs11.h"
#include "platform/vendor_tokens.h"

// Loads PKCS#11 modules and vendor libraries in a helper process, so that one which crashes or
// hangs takes down the helper and not the caller. The functions ending in InChild build a command
// line and run it through RunChild, then turn exit status and output into a verdict with a reason,
// or into a list of modules. RunModuleCheck, RunVendorCheck and ListRegisteredModules do the
// loading themselves, in whatever process calls them. Exit code 0 means success; after any other
// code the module and vendor checks take the output as the reason.
extern char** environ;

namespace velumar::p11 {
namespace {

// Monotonic time, so a change of the wall clock neither stretches nor cuts a deadline; 5 s and
// 250000000 ns give 5250.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct ChildRun {
  bool started = false;
  bool timedOut = false;
  // The raw waitpid status, set only when the child ended before the deadline. After a timeout it
  // stays 0, which decodes as exit code 0, so readers must test started and timedOut first.
  int status = 0;
  std::string output;
};

// Runs `argv` with its standard output read into `output` (at most 64 KiB),
// killing it after `timeoutSeconds`.
ChildRun RunChild(const std::vector<std::string>& argv, int timeoutSeconds) {
  ChildRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec; the duplicate on standard output is not, so it is the one
  // end the child keeps.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent still held a write end, read would never report end of file.
  writeEnd = UniqueFd();
  if (spawned != 0) return run;
  run.started = true;
  const int64_t deadline = NowMs() + static_cast<int64_t>(timeoutSeconds) * 1000;
  bool open = true;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.status = status;
      break;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which would
      // otherwise remain a zombie.
      waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    if (open) {
      pollfd p{readEnd.get(), POLLIN, 0};
      // Waits at most 50 ms, so that the child's exit is noticed even when the pipe stays silent:
      // 4000 ms left wait 50, 30 ms left wait 30.
      int wait = static_cast<int>(left < 50 ? left : 50);
      if (poll(&p, 1, wait) > 0) {
        char buffer[4096];
        ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0 && run.output.size() < (size_t{64} << 10))
          run.output.append(buffer, static_cast<size_t>(n));
        // Closing its output does not mean the child has ended, so the loop goes on waiting for
        // the exit.
        if (n == 0) open = false;
      }
    } else {
      // At end of file poll would return at once, so a plain sleep keeps the loop from spinning.
      usleep(20000);
    }
  }
  char buffer[4096];
  ssize_t n;
  // Collects what the child wrote just before it ended. Non-blocking, because a process the child
  // started may still hold the write end, and a blocking read would then wait beyond the deadline.
  while (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) == 0 &&
         (n = read(readEnd.get(), buffer, sizeof buffer)) > 0 &&
         run.output.size() < (size_t{64} << 10)) {
    run.output.append(buffer, static_cast<size_t>(n));
  }
  return run;
}

}  // namespace

namespace {

// Sets `why` only on failure. The order of the tests matters: the status means something only for
// a child that started and was not killed for its time.
bool CheckInChild(const std::string& helper, const std::vector<std::string>& argv,
                  int timeoutSeconds, std::string& why) {
  if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
    why = "the module check helper is missing";
    return false;
  }
  ChildRun run = RunChild(argv, timeoutSeconds);
  if (!run.started) {
    why = "the module check helper did not start";
    return false;
  }
  if (run.timedOut) {
    why = "it hung while loading (killed after " + std::to_string(timeoutSeconds) + " s)";
    return false;
  }
  if (WIFSIGNALED(run.status)) {
    why = std::string("it crashed while loading (") + strsignal(WTERMSIG(run.status)) + ")";
    return false;
  }
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    why = run.output.empty() ? "it failed its check" : run.output;
    return false;
  }
  return true;
}

}  // namespace

bool CheckModuleInChild(const std::string& helper, const std::string& modulePath,
                        int timeoutSeconds, std::string& why) {
  return CheckInChild(helper, {helper, "check", modulePath}, timeoutSeconds, why);
}

bool CheckVendorLibraryInChild(const std::string& helper, const std::string& path,
                               const std::vector<const char*>& names, int timeoutSeconds,
                               std::string& why) {
  std::vector<std::string> argv = {helper, "vendor", path};
  for (const char* n : names) argv.emplace_back(n);
  return CheckInChild(helper, argv, timeoutSeconds, why);
}

std::vector<RegisteredModule> RegisteredModulesInChild(const std::string& helper,
                                                       int timeoutSeconds) {
  std::vector<RegisteredModule> out;
  if (helper.empty() || access(helper.c_str(), X_OK) != 0) return out;
  ChildRun run = RunChild({helper, "registered"}, timeoutSeconds);
  // Any failure gives an empty list, which the caller cannot tell from no registered modules.
  if (!run.started || run.timedOut || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    return out;
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    // A last line without a line break still counts; start then passes the end of the output and
    // the loop stops.
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    // A line is a name, a tab and an absolute path. "Card", tab, "/usr/lib/a.so" has its tab at 4,
    // so the path begins at 5; a line with an empty name or path is skipped.
    if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) continue;
    if (line[tab + 1] != '/') continue;
    out.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return out;
}

int RunModuleCheck(const std::string& modulePath, std::string& why) {
  std::optional<Module> module = Module::Load(modulePath, why);
  if (!module) return 1;
  Ulong rv = module->Initialize();
  if (rv != kOk) {
    why = "C_Initialize failed: " + ReturnValueName(rv);
    return 1;
  }
  std::vector<SlotId> slots;
  // On an error `slots` is left empty, so the loop below then does nothing.
  rv = module->SlotsWithToken(slots);
  if (rv != kOk) {
    // No token is no failure; a slot list out of bounds is.
    if (rv == kAnswerOutOfBounds) {
      why = "C_GetSlotList answered out of bounds";
      return 1;
    }
  }
  // The answers are dropped; the calls are made so that a module that crashes or hangs on them
  // does so during the check.
  for (SlotId slot : slots) {
    TokenInfo info;
    (void)module->GetTokenInfo(slot, info);
  }
  module->Finalize();
  return 0;
}

int RunVendorCheck(const std::string& path, const std::vector<std::string>& names,
                   std::string& why) {
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  return vendor::Library::Load(path, list, why) ? 0 : 1;
}

namespace {

std::string RegisteredModulePath(const std::string& file, const std::string& moduleFolder) {
  if (file.front() == '/') return file;
  // A relative name is one p11-kit loaded from its module folder.
  return moduleFolder + "/" + file;
}

}  // namespace

std::vector<RegisteredModule> ListRegisteredModules() {
  std::vector<RegisteredModule> out;
  // Loads the registered modules into this process without initializing them;
  // RegisteredModulesInChild keeps that out of the caller's process.
  CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
  if (modules == nullptr) return out;
  for (CK_FUNCTION_LIST** m = modules; *m != nullptr; ++m) {
    char* name = p11_kit_config_option(*m, "x-velumar-name");
    char* file = p11_kit_module_get_filename(*m);
    // Modules without the option are left out. The test for an empty name also protects
    // RegisteredModulePath, which looks at the first character.
    if (name != nullptr && file != nullptr && file[0] != '\0') {
      out.push_back({name, RegisteredModulePath(file, VELUMAR_P11KIT_MODULE_PATH)});
    }
    // p11-kit hands both strings over to the caller; free accepts the null of a missing one.
    free(name);
    free(file);
  }
  p11_kit_modules_release(modules);
  return out;
}

}  // namespace velumar::p11
