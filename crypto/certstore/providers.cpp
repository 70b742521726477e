/*
 * Lists and opens key containers from two sources, the in-memory imports and the user's store,
 * which is reopened through the callback on each call. Imports are searched first, so they hide a
 * store key of the same name. Provider lookup picks the backend to ask, by name and type.
 */
#include "crypto/certstore/providers.h"

#include <strings.h>

namespace velumar::crypto {

std::optional<std::vector<std::string>> SoftwareBackend::EnumerateContainers() {
  std::vector<std::string> names;
  for (const KeyContainer& c : imported_) names.push_back(c.name);
  // Without a usable store the list holds just the imports, perhaps none; a name in both sources
  // appears twice.
  if (std::optional<MyStore> store = openMyStore_ ? openMyStore_() : std::nullopt) {
    for (std::string& name : store->KeyContainers()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<KeyContainer> SoftwareBackend::OpenContainer(const std::string& name) {
  for (const KeyContainer& c : imported_) {
    if (c.name == name) return c;
  }
  std::optional<MyStore> store = openMyStore_ ? openMyStore_() : std::nullopt;
  if (!store) return std::nullopt;
  std::optional<pki::PrivateKey> key = store->LoadKey(name);
  if (!key) return std::nullopt;
  KeyContainer container{name, kAtKeyExchange, *key, std::nullopt};
  for (StoreCertificate& entry : store->Certificates()) {
    // A sidecar may name this container for a different key, so the key must match too; without a
    // match, kAtKeyExchange and no certificate stay.
    if (entry.keyProvider && entry.keyProvider->container == name &&
        key->Matches(entry.certificate)) {
      container.keySpec = entry.keyProvider->keySpec;
      container.certificate = entry.certificate;
      break;
    }
  }
  return container;
}

void SoftwareBackend::AddImported(KeyContainer container) {
  imported_.push_back(std::move(container));
}

void SoftwareBackend::DropImported() { imported_.clear(); }

bool ProviderTable::IsSoftwareProvider(const std::string& provider) {
  for (const char* name : {kBaseProvider, kEnhancedProvider, kStrongProvider}) {
    if (strcasecmp(provider.c_str(), name) == 0) return true;
  }
  return false;
}

KeyBackend* ProviderTable::Find(const std::string& provider, uint32_t providerType) {
  if (providerType != kProvRsaFull) return nullptr;
  // Tried first, so a token registered under a software provider's name takes precedence.
  if (token_ != nullptr && strcasecmp(provider.c_str(), tokenProvider_.c_str()) == 0) return token_;
  if (IsSoftwareProvider(provider)) return &software_;
  return nullptr;
}

}  // namespace velumar::crypto
