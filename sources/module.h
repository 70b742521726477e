// Start-up and shut-down of the library in a process. Every host calls
// StartModule before it creates any control and StopModule when it is done.
//
// Start-up refuses in a program whose executable is named "explore.exe" (in
// any case; "explorer.exe" and every other name start) and reads the
// handwriting settings; shut-down writes them back and releases the tablet
// and token libraries. The configuration itself is read on the first
// construction of a control (LoadConfigurationOnce).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "sources/configuration.h"
#include "sources/settings.h"

namespace velumar::sources {

// What a host prints when start-up refuses.
inline constexpr const char* kStartRefusedMessage =
    "velumar: the control does not start in a program named explore.exe";

// True for an executable path whose file name (after the last "/" or "\") is
// "explore.exe" in any case.
bool IsRefusedProgram(std::string_view executablePath);

// The optional libraries: the tablet's and the tokens'. Their subsystems set
// these hooks; without them nothing is loaded.
struct LibraryHooks {
  std::function<void()> loadTablet;
  std::function<void()> releaseTablet;
  std::function<void(const Configuration&)> loadTokens;
  std::function<void()> releaseTokens;
};

// The module state of one process (control::Process owns it).
class Module {
 public:
  // False (and nothing read or loaded) in a refused program.
  bool Start(std::string_view executablePath, settings::SettingsStore& store);
  // Writes the handwriting settings back and releases the libraries; nothing
  // when the module did not start.
  void Stop(settings::SettingsStore& store);
  bool started() const { return started_; }

  // Looks up the token libraries' entry points once the configuration has
  // named the modules.
  void LoadTokenLibraries(const Configuration& config);

  // The handwriting settings of "USER_INFO" while the module runs.
  HandwritingSettings handwriting;
  LibraryHooks libraries;

 private:
  bool started_ = false;
};

// Start-up for the running program (/proc/self/exe) with the user's settings
// folder, and the matching shut-down.
bool StartModule(Module& module);
void StopModule(Module& module);

}  // namespace velumar::sources
