// The configuration reader over hostile bytes. The first byte chooses the
// form: 0 or 1 a plain text read at code page 936 or 1252, 2 a plain text
// enciphered and read back, anything else stored bytes as a file gives them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (64 << 10)) return 0;
  uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  velumar::sources::Configuration config;
  std::string address;
  velumar::sources::ConfigurationReport report;
  if (mode <= 1) {
    report = velumar::sources::ReadConfigurationText(rest, mode == 0 ? 936 : 1252, config);
  } else if (mode == 2) {
    std::vector<uint8_t> stored = velumar::sources::EncipherConfiguration(rest);
    report = velumar::sources::ReadStoredConfiguration(stored, 936, config);
  } else {
    report = velumar::sources::ReadStoredConfiguration(std::span<const uint8_t>(data + 1, size - 1),
                                                       936, config);
  }
  velumar::sources::FinishConfiguration(config, report.valid, address, nullptr);
  // Texts keep within their limits whatever the input.
  if (config.serverAddress.size() > 259 || config.pageSuffix.size() > 15 ||
      config.about.title.size() > 63 || config.sealInfoFooter.size() > 127 ||
      config.protectionPassword.str().size() > 31) {
    __builtin_trap();
  }
  return 0;
}
