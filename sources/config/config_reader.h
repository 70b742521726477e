// The configuration text and its reader.
//
// Plain-text form (inside the stored, enciphered form of config_cipher.h):
//
//   <BODY>
//     <I>id</I>                 decimal, not 0: required
//     <MENU>hex</MENU> <F>hex</F> <CARDRMV>hex</CARDRMV>
//     <TE>n</TE> <PINTIME>n</PINTIME> <SN>n</SN> <HN>n</HN>
//     <LCS>..</LCS> <CDP>..</CDP> <LPS>..</LPS> <A>..</A> <PE>..</PE>
//     <PK11>..</PK11> <CSP>..</CSP> <HKDRV>..</HKDRV> <HKCSP>..</HKCSP>
//     <CTC0>r,g,b</CTC0> ... <CTC23>r,g,b</CTC23>
//     <P936> <ABT>..</ABT> <U1>..</U1> ... <U4>..</U4> <T>..</T> </P936>
//     <P> the same for every other code page </P>
//   </BODY>
//
// Blanks are space, tab, CR and LF. Hexadecimal values are read backwards from
// the closing tag (upper-case digits, at most 8); decimal values are read
// forwards with saturation; texts are kept only within their limits.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"
#include "sources/configuration.h"

namespace velumar::sources {

struct ConfigurationReport {
  bool valid = false;
  // Why the configuration is not valid (the first fault); empty when valid.
  std::string fault;
  // Elements that were skipped without making the configuration invalid.
  std::vector<std::string> skipped;
};

// Reads a plain configuration text into `config`. Values read before a fault
// stay in `config`.
ConfigurationReport ReadConfigurationText(std::string_view plain, int codePage,
                                          Configuration& config);

// Deciphers stored bytes and reads them.
ConfigurationReport ReadStoredConfiguration(std::span<const uint8_t> stored, int codePage,
                                            Configuration& config);

// What follows the reading, valid or not: the built-in about texts without a
// valid configuration, the page suffix, option bit 0x10, the server address
// (the configured one, else with option bit 0x100 the registry's "HttpAddr"
// when `registry` is given).
void FinishConfiguration(Configuration& config, bool valid, std::string& serverAddress,
                         settings::SettingsStore* registry);

// Leading-digit decimal conversion (blanks, an optional sign, digits),
// saturating at the limits of a 32-bit integer.
int32_t DecimalPrefixValue(std::string_view text);

// The registry key and value of the server address a deployment sets.
inline constexpr const char* kServerRegistryKey = "Software\\Korvane\\ORV\\REG";
inline constexpr const char* kServerRegistryValue = "HttpAddr";

// Reads and checks the registry's server address: stored size 2 to 259 bytes
// (with the NUL) and "http:" or "https:" at its start in any case; else empty.
std::string RegistryServerAddress(settings::SettingsStore& registry);

}  // namespace velumar::sources
