// The process-wide configuration: the option word and the values a deployment
// configures. Read once per process from the enciphered configuration text
// (sources/config/config_reader.h); AdjustFlag and the control's properties
// change some values afterwards for every control of the process.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/option_bits.h"
#include "platform/secure.h"

namespace velumar::sources {

inline constexpr size_t kInterfaceColourCount = 24;
using InterfaceColours = std::array<uint32_t, kInterfaceColourCount>;

// Interface colours (COLORREF, 0x00BBGGRR) before any configuration.
InterfaceColours DefaultInterfaceColours();

// The about box's own texts (ANSI), used when the configuration gives none.
struct AboutTexts {
  std::string title;                 // at most 63 bytes
  std::array<std::string, 4> lines;  // at most 127 bytes each
};
const AboutTexts& BuiltinAboutTexts();

struct Configuration {
  // 32 behaviour bits; bit 0x10 is always on once the configuration is read.
  uint32_t options = option::kSignHtmlDigest;
  // Which context-menu items seals offer (0xFFFF when the configuration gives none).
  uint32_t menuMask = 0xFFFF;
  // The configuration's id ("<I>"); 0 while no valid configuration was read.
  int32_t configurationId = 0;
  // Read and kept without effect: "<TE>", "<SN>", "<HN>".
  int32_t unusedTe = 0, unusedSn = 0, unusedHn = 0;
  // Seconds a key PIN is remembered (0: never).
  int32_t pinTimeSeconds = 0;
  // Card-removal flags of the token code.
  uint32_t cardRemovalFlags = 0;
  // Passwords a deployment configures (1 to 31 bytes each, or empty).
  SecretString protectionPassword;    // "<LCS>"
  SecretString pfxPasswordAtStart;    // "<CDP>"
  SecretString positionLockPassword;  // "<LPS>"
  // The server address the configuration gives ("<A>"; the process's address
  // is set from it).
  std::string serverAddress;                        // at most 259 bytes
  std::string pageSuffix = ".jsp";                  // "<PE>", at most 15 bytes
  std::string pkcs11Module;                         // "<PK11>", at most 259 bytes
  std::string providerName;                         // "<CSP>", at most 255 bytes
  std::string tokenDriverLibrary = "GEA20045.dll";  // "<HKDRV>", 63
  std::string tokenProviderName = "HaiTai Cryptographic Service Provider 20045";  // "<HKCSP>", 255
  InterfaceColours colours = DefaultInterfaceColours();  // "<CTC0>" ... "<CTC23>"
  // About box texts ("<ABT>", "<U1>" ... "<U4>"); an empty one shows the box's own.
  AboutTexts about = BuiltinAboutTexts();
  // Footer of the seal information text ("<T>", at most 127 bytes).
  std::string sealInfoFooter;
  // The configuration has been read for this process (LoadConfigurationOnce).
  bool loaded = false;
  // It was a valid configuration.
  bool valid = false;
};

class Module;

// Reads the configuration into `config` the first time it is called for it
// (the deployment file, else the built-in one; see config/config_source.h)
// and then has `module` look up the token libraries it names; later calls
// return at once. `serverAddress` is the process's server address, `codePage`
// the process's ANSI code page. Returns the valid flag.
bool LoadConfigurationOnce(Configuration& config, std::string& serverAddress, int codePage,
                           Module& module);

}  // namespace velumar::sources
