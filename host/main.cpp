// velumar-host: runs a page and its scripts headlessly against the control.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop_run.h"
#include "host/page_host.h"
#include "platform/builtin_settings.h"
#include "sources/module.h"

namespace {

constexpr const char* kUsage =
    "usage: velumar-host [--help] [--desktop] [--script-seconds N] [--picture-memory-mib N]\n"
    "                    PAGE.html [SCRIPT.js ...]\n"
    "\n"
    "Loads PAGE.html, creates a control for every <object> of the control's class id,\n"
    "runs the page's scripts in document order, then each SCRIPT.js in the same context,\n"
    "then the timers on a virtual clock until none is pending.\n"
    "\n"
    "Script sees window, document and the page's elements as IE page script does, and\n"
    "a host object: host.hresult, host.user.push(answer), host.shown, host.exit(code).\n"
    "console.log prints a line on stdout.\n"
    "\n"
    "--desktop              shows the page on the desktop instead of answering from\n"
    "                        script: a page window (the control's window) with its\n"
    "                        seals, real message boxes, dialogs, menus and file\n"
    "                        choosers that a person answers, timers on the real clock.\n"
    "                        host.user answers have no effect; host.mouse, host.key and\n"
    "                        host.pen still deliver input and host.shown still records.\n"
    "                        The run ends when the scripts are done and no timer is\n"
    "                        pending, on host.exit, or when the page window is closed.\n"
    "                        Needs DISPLAY or WAYLAND_DISPLAY naming a reachable display.\n"
    "--script-seconds N      stops the page once its scripts have run N seconds in all\n"
    "                        (default 60; 0: no limit); time spent waiting in a dialog,\n"
    "                        message box or menu does not count. The run ends with a\n"
    "                        line on stderr and exit status 124.\n"
    "--picture-memory-mib N  the decoded seal pictures of the page hold at most N MiB\n"
    "                        together (default 512); seals past it are not shown.\n"
    "\n"
    "Exit status: 0; 1 when a script threw (the error on stderr); the code given to\n"
    "host.exit; 124 when the script time limit stopped the page; 2 when the page cannot\n"
    "be read or the arguments are wrong, or when --desktop finds no display or loses it.\n";

// A whole number from `min` to `max`, or nothing.
std::optional<long> Count(const char* text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return std::nullopt;
  return v;
}

// The number from `min` to `max` after the option at argv[i], stepping `i`
// past it; when it is missing or out of range, says so on stderr and gives
// nothing.
std::optional<long> OptionNumber(int argc, char** argv, int& i, long min, long max,
                                 const char* unit) {
  const char* option = argv[i];
  std::optional<long> v = i + 1 < argc ? Count(argv[++i], min, max) : std::nullopt;
  if (!v) std::fprintf(stderr, "velumar-host: %s needs a number of %s\n%s", option, unit, kUsage);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  long scriptSeconds = 60;
  bool desktop = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--desktop") == 0) {
      desktop = true;
      continue;
    }
    if (std::strcmp(argv[i], "--script-seconds") == 0) {
      std::optional<long> seconds = OptionNumber(argc, argv, i, 0, 1L << 20, "seconds");
      if (!seconds) return 2;
      scriptSeconds = *seconds;
      continue;
    }
    if (std::strcmp(argv[i], "--picture-memory-mib") == 0) {
      std::optional<long> mib = OptionNumber(argc, argv, i, 1, 1L << 20, "MiB");
      if (!mib) return 2;
      velumar::settings::Builtin().pictureMemoryMaxBytes = static_cast<size_t>(*mib) << 20;
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "velumar-host: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
    files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::filesystem::path page = files.front();
  files.erase(files.begin());
  int status;
  bool timedOut = false;
  const std::chrono::milliseconds limit = std::chrono::seconds(scriptSeconds);
  {
    // The desktop outlives the host: the controls close their windows as they go.
    std::unique_ptr<velumar::host::Desktop> shown;
    velumar::host::PageHost host;
    if (desktop) {
      shown = velumar::host::OpenDesktop(host.process().ansi());
      if (!shown) {
        std::fputs("velumar-host: no display for --desktop: DISPLAY or WAYLAND_DISPLAY must name "
                   "a reachable display\n",
                   stderr);
        return 2;
      }
      host.UseDesktop(*shown);
    }
    // The library starts before any control exists; it refuses in some
    // programs. It shuts down with the host's process state, after the
    // controls.
    velumar::sources::Module& module = host.process().module;
    // The headless host has no tablet until page script attaches one
    // (host.tablet): the mouse only.
    velumar::handwriting::InstallTabletHooks(module.libraries, {}, host.process().tablet);
    if (!velumar::sources::StartModule(module)) {
      std::fprintf(stderr, "%s\n", velumar::sources::kStartRefusedMessage);
      return 1;
    }
    if (scriptSeconds > 0) {
      // For a script that never returns to the host: the module's stop (the
      // settings written back, libraries released) is not skipped.
      host.SetScriptTimeLimit(limit, [&module] { velumar::sources::StopModule(module); });
    }
    status = host.Run(page, files);
    timedOut = host.timedOut() && status == velumar::host::kTimedOutStatus;
  }
  if (timedOut) std::fprintf(stderr, "%s\n", velumar::host::TimedOutLine(limit).c_str());
  return status;
}
