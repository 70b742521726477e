/*
 * Picks the stored configuration bytes, a deployment file before the built-in resource, and turns
 * them into a filled Configuration. LoadConfigurationOnce drives the chain: LocateConfiguration
 * gives the bytes and a usable flag, LoadConfiguration reads and finishes them, and the token
 * libraries come last.
 */
#include "sources/config/config_source.h"

#include <cstdlib>

#include "platform/builtin_settings.h"
#include "sources/config/config_reader.h"
#include "sources/module.h"

namespace velumar::sources {

std::string DeploymentConfigurationPath() {
  const char* named = std::getenv("VELUMAR_CONFIG");
  if (named != nullptr && named[0] != '\0') return named;
  return kInstallationConfigurationPath;
}

ConfigurationBytes LocateConfiguration() {
  ConfigurationBytes source;
  source.path = DeploymentConfigurationPath();
  settings::FileContents file =
      settings::ReadInstallationFile(source.path, settings::Builtin().configurationMaxBytes);
  // Missing is the one status that selects the built-in bytes. Testing for anything but Ok here
  // would let a damaged deployment file silently bring the built-in configuration into force.
  if (file.status == settings::FileStatus::Missing) {
    std::span<const uint8_t> builtin = BuiltinConfigurationResource();
    source.origin = ConfigurationBytes::Origin::Builtin;
    source.path.clear();
    source.usable = !builtin.empty();
    source.bytes.assign(builtin.begin(), builtin.end());
    return source;
  }
  source.origin = ConfigurationBytes::Origin::Deployment;
  source.usable = file.status == settings::FileStatus::Ok;
  source.bytes = std::move(file.bytes);
  return source;
}

bool LoadConfiguration(Configuration& config, std::string& serverAddress, int codePage,
                       const ConfigurationBytes& source, settings::SettingsStore* registry) {
  bool valid = false;
  if (source.usable) valid = ReadStoredConfiguration(source.bytes, codePage, config).valid;
  // Runs even when nothing was read, because an invalid configuration still needs its about texts,
  // page suffix and server address settled.
  FinishConfiguration(config, valid, serverAddress, registry);
  return valid;
}

bool LoadConfigurationOnce(Configuration& config, std::string& serverAddress, int codePage,
                           Module& module) {
  if (config.loaded) return config.valid;
  // Set before the work, so a failed load is not repeated: later calls go straight to
  // config.valid.
  config.loaded = true;
  std::unique_ptr<settings::SettingsStore> registry = settings::OpenUserSettingsStore();
  bool valid =
      LoadConfiguration(config, serverAddress, codePage, LocateConfiguration(), registry.get());
  // The token libraries' entry points are looked up once the configuration
  // has named the modules.
  module.LoadTokenLibraries(config);
  return valid;
}

}  // namespace velumar::sources
