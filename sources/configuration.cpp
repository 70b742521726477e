#include "sources/configuration.h"

namespace velumar::sources {

// Until the enciphered configuration is read, the defaults stay in force.
void LoadConfigurationOnce(Configuration& config) {
  if (config.loaded) return;
  config.loaded = true;
  config.options |= 0x10;
}

}  // namespace velumar::sources
