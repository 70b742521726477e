// Where the process's configuration comes from: a deployment file replaces the
// built-in one. The deployment file is the one $VELUMAR_CONFIG names, else
// /etc/velumar/configuration (installation-wide and root-owned). Without a
// deployment file the built-in configuration compiled into the library is
// read; a deployment file that can't be read, is larger than the limit or is
// not valid gives the defaults, never the built-in configuration.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "sources/configuration.h"

namespace velumar::sources {

inline constexpr const char* kInstallationConfigurationPath = "/etc/velumar/configuration";

// The built-in stored configuration (generated at build time from
// resources/configuration.txt).
std::span<const uint8_t> BuiltinConfigurationResource();

struct ConfigurationBytes {
  enum class Origin { Deployment, Builtin };
  Origin origin = Origin::Builtin;
  std::string path;            // the deployment file (UTF-8)
  bool usable = false;         // false: the deployment file can't be read or is too large
  std::vector<uint8_t> bytes;  // the stored configuration
};

// The deployment file's path: $VELUMAR_CONFIG when set and not empty, else
// the installation-wide file.
std::string DeploymentConfigurationPath();
ConfigurationBytes LocateConfiguration();

// Reads `source` into `config` and finishes it (registry server address
// through `registry` when given). Returns the valid flag.
bool LoadConfiguration(Configuration& config, std::string& serverAddress, int codePage,
                       const ConfigurationBytes& source, settings::SettingsStore* registry);

}  // namespace velumar::sources
