// The process-wide configuration: the option word and the values a deployment
// configures. Read once per process from the enciphered configuration text.
#pragma once
#include <cstdint>

namespace velumar::sources {

struct Configuration {
  // 32 behaviour bits; bit 0x10 is always on once the configuration is read.
  uint32_t options = 0x10;
  // Which context-menu items seals offer (0xFFFF when the configuration gives none).
  uint32_t menuMask = 0xFFFF;
  bool loaded = false;
};

// Reads the configuration into `config` the first time it is called for it;
// later calls return at once.
void LoadConfigurationOnce(Configuration& config);

}  // namespace velumar::sources
