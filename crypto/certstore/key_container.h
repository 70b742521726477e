// Key containers and certificate stores as the signing code sees them. A key
// container is a named private key with its key specification and, when it
// has one, its certificate. A certificate in a store may carry the
// information that names its key's container and provider.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace velumar::crypto {

inline constexpr uint32_t kProvRsaFull = 1;
inline constexpr uint32_t kAtKeyExchange = 1;
inline constexpr uint32_t kAtSignature = 2;

inline constexpr const char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr const char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr const char kStrongProvider[] = "Microsoft Strong Cryptographic Provider";

struct KeyProviderInfo {
  std::string container;  // ANSI
  std::string provider;   // ANSI
  uint32_t providerType = kProvRsaFull;
  uint32_t keySpec = kAtKeyExchange;
};

struct StoreCertificate {
  pki::Certificate certificate;
  std::optional<KeyProviderInfo> keyProvider;
};
using CertificateStore = std::vector<StoreCertificate>;

struct KeyContainer {
  std::string name;
  uint32_t keySpec = kAtKeyExchange;
  pki::PrivateKey key;
  std::optional<pki::Certificate> certificate;  // what the key answers for its certificate
};

}  // namespace velumar::crypto
