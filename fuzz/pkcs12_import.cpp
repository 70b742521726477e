// The PKCS#12 import of bytes page script (SET_PFX_DATA) or the seal server
// hands over: the structure check, then the import with the default PFX
// password and with none, from locked memory as the signer reads it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/builtin_settings.h"
#include "platform/crypto.h"
#include "platform/secure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // a signer's PFX is a few kilobytes
  // Few rounds, so that a fuzzed iteration count costs little.
  velumar::settings::Builtin().pkcs12MaxIterations = 4096;
  std::optional<velumar::LockedBytes> held = velumar::LockedBytes::CopyOf({data, size});
  if (!held) return 0;
  std::span<const uint8_t> bytes = held->bytes();
  if (!velumar::pki::IsPkcs12(bytes)) return 0;
  const velumar::SecretString password(velumar::settings::Builtin().defaultPfxPassword);
  auto withPassword = velumar::pki::ImportPkcs12(bytes, &password);
  auto withNone = velumar::pki::ImportPkcs12(bytes, nullptr);
  for (auto* contents : {&withPassword, &withNone}) {
    if (!*contents) continue;
    for (const auto& key : (*contents)->keys) {
      for (const auto& c : (*contents)->certificates) key.key.Matches(c.certificate);
    }
  }
  return 0;
}
