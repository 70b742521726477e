#include "sources/module.h"

namespace velumar::sources {

bool IsRefusedProgram(std::string_view executablePath) {
  size_t slash = executablePath.find_last_of("/\\");
  std::string_view name =
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  constexpr std::string_view kRefused = "explore.exe";
  if (name.size() != kRefused.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kRefused[i]) return false;
  }
  return true;
}

LibraryHooks& Libraries() {
  static LibraryHooks hooks;
  return hooks;
}

void LoadTabletLibrary() {
  if (Libraries().loadTablet) Libraries().loadTablet();
}
void ReleaseTabletLibrary() {
  if (Libraries().releaseTablet) Libraries().releaseTablet();
}
void LoadTokenLibraries(const Configuration& config) {
  if (Libraries().loadTokens) Libraries().loadTokens(config);
}
void ReleaseTokenLibraries() {
  if (Libraries().releaseTokens) Libraries().releaseTokens();
}

bool Module::Start(std::string_view executablePath, settings::SettingsStore& store) {
  if (IsRefusedProgram(executablePath)) return false;
  handwriting = ReadHandwritingSettings(store);
  LoadTabletLibrary();
  started_ = true;
  return true;
}

void Module::Stop(settings::SettingsStore& store) {
  if (!started_) return;
  started_ = false;
  WriteHandwritingSettings(store, handwriting);
  ReleaseTabletLibrary();
  ReleaseTokenLibraries();
}

Module& ProcessModule() {
  static Module module;
  return module;
}

bool StartModule() {
  // A program whose path cannot be resolved has no refused name.
  std::string path = settings::RunningExecutablePath().value_or(std::string());
  return ProcessModule().Start(path, settings::UserSettingsStore());
}

void StopModule() { ProcessModule().Stop(settings::UserSettingsStore()); }

}  // namespace velumar::sources
