/*
 * Starts and stops the library in a process, carrying the handwriting settings from the store into
 * the module and back. Stop acts only after a successful Start.
 */
#include "sources/module.h"

namespace velumar::sources {

bool IsRefusedProgram(std::string_view executablePath) {
  size_t slash = executablePath.find_last_of("/\\");
  std::string_view name =
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  constexpr std::string_view kRefused = "explore.exe";
  // Equal length is required first: "explorer.exe" has 12 characters against 11 and is let
  // through.
  if (name.size() != kRefused.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kRefused[i]) return false;
  }
  return true;
}

bool Module::Start(std::string_view executablePath, settings::SettingsStore& store) {
  if (IsRefusedProgram(executablePath)) return false;
  handwriting = ReadHandwritingSettings(store);
  // Calling an empty std::function throws, so each hook is tested before use.
  if (libraries.loadTablet) libraries.loadTablet();
  started_ = true;
  return true;
}

void Module::Stop(settings::SettingsStore& store) {
  if (!started_) return;
  // Cleared before the work begins, so a repeated Stop neither writes nor releases again.
  started_ = false;
  WriteHandwritingSettings(store, handwriting);
  if (libraries.releaseTablet) libraries.releaseTablet();
  if (libraries.releaseTokens) libraries.releaseTokens();
}

void Module::LoadTokenLibraries(const Configuration& config) {
  if (libraries.loadTokens) libraries.loadTokens(config);
}

bool StartModule(Module& module) {
  // A program whose path cannot be resolved has no refused name.
  std::string path = settings::RunningExecutablePath().value_or(std::string());
  return module.Start(path, *settings::OpenUserSettingsStore());
}

void StopModule(Module& module) {
  // Tested here as well, so that the settings store is not opened for a module that never started.
  if (module.started()) module.Stop(*settings::OpenUserSettingsStore());
}

}  // namespace velumar::sources
