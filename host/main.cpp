// velumar-host: runs a page and its scripts headlessly against the control.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/page_host.h"
#include "platform/builtin_settings.h"
#include "sources/module.h"

namespace {

constexpr const char* kUsage =
    "usage: velumar-host [--help] [--picture-memory-mib N] PAGE.html [SCRIPT.js ...]\n"
    "\n"
    "Loads PAGE.html, creates a control for every <object> of the control's class id,\n"
    "runs the page's scripts in document order, then each SCRIPT.js in the same context,\n"
    "then the timers on a virtual clock until none is pending.\n"
    "\n"
    "Script sees window, document and the page's elements as IE page script does, and\n"
    "a host object: host.hresult, host.user.push(answer), host.shown, host.exit(code).\n"
    "console.log prints a line on stdout.\n"
    "\n"
    "--picture-memory-mib N  the decoded seal pictures of the page hold at most N MiB\n"
    "                        together (default 512); seals past it are not shown.\n"
    "\n"
    "Exit status: 0; 1 when a script threw (the error on stderr); the code given to\n"
    "host.exit; 2 when the page cannot be read or the arguments are wrong.\n";

// A whole number from 1 to `max`, or nothing.
std::optional<long> Count(const char* text, long max) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > max) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--picture-memory-mib") == 0) {
      std::optional<long> mib = i + 1 < argc ? Count(argv[i + 1], 1L << 20) : std::nullopt;
      if (!mib) {
        std::fprintf(stderr, "velumar-host: --picture-memory-mib needs a number of MiB\n%s",
                     kUsage);
        return 2;
      }
      velumar::settings::Builtin().pictureMemoryMaxBytes = static_cast<size_t>(*mib) << 20;
      ++i;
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
  // The library starts before any control exists; it refuses in some programs.
  if (!velumar::sources::StartModule()) {
    std::fprintf(stderr, "%s\n", velumar::sources::kStartRefusedMessage);
    return 1;
  }
  int status;
  {
    velumar::host::PageHost host;
    status = host.Run(page, files);
  }
  velumar::sources::StopModule();
  return status;
}
