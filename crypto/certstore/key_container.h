// Key containers and certificate stores as the signing code sees them. A key
// container is a named private key with its key specification and, when it
// has one, its certificate. A certificate in a store may carry the
// information that names its key's container and provider.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// A private key that stays on its token and signs there.
class TokenKey {
 public:
  virtual ~TokenKey() = default;
  virtual size_t ModulusBytes() const = 0;
  // RSA PKCS#1 v1.5 over the SHA-1 DigestInfo of `data`, most significant byte first.
  virtual pki::Result<std::vector<uint8_t>> SignSha1(std::span<const uint8_t> data) const = 0;
};

// A container's key: a software key in memory or a key on a token.
class ContainerKey {
 public:
  ContainerKey(pki::PrivateKey key) : software_(std::move(key)) {}               // NOLINT: implicit
  ContainerKey(std::shared_ptr<const TokenKey> key) : token_(std::move(key)) {}  // NOLINT
  size_t ModulusBytes() const {
    return token_ ? token_->ModulusBytes() : software_->ModulusBytes();
  }
  pki::Result<std::vector<uint8_t>> SignSha1(std::span<const uint8_t> data) const {
    return token_ ? token_->SignSha1(data) : software_->SignSha1(data);
  }
  bool onToken() const { return token_ != nullptr; }

 private:
  std::optional<pki::PrivateKey> software_;
  std::shared_ptr<const TokenKey> token_;
};

struct KeyContainer {
  std::string name;
  uint32_t keySpec = kAtKeyExchange;
  ContainerKey key;
  std::optional<pki::Certificate> certificate;  // what the key answers for its certificate
};

}  // namespace velumar::crypto
