// Providers and their key containers. A provider table maps provider names
// to backends; the software backend serves the platform's own RSA provider
// names with containers imported from PFX files (in memory only) and the key
// files of the user's "MY" store. Vendor names come with the token backends.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/certstore/key_container.h"
#include "crypto/certstore/my_store.h"

namespace velumar::crypto {

class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  // Container names in enumeration order; nothing when the enumeration cannot start.
  virtual std::optional<std::vector<std::string>> EnumerateContainers() = 0;
  // The container of that name; nothing when it does not exist or can't be opened.
  virtual std::optional<KeyContainer> OpenContainer(const std::string& name) = 0;
  // Whether the backend's keys are protected by a PIN (software keys are not).
  virtual bool UsesPin() const = 0;
};

class SoftwareBackend final : public KeyBackend {
 public:
  // `openMyStore` gives the user's store when it is usable.
  explicit SoftwareBackend(std::function<std::optional<MyStore>()> openMyStore)
      : openMyStore_(std::move(openMyStore)) {}

  std::optional<std::vector<std::string>> EnumerateContainers() override;
  std::optional<KeyContainer> OpenContainer(const std::string& name) override;
  bool UsesPin() const override { return false; }

  // Containers of a PFX import; they live until DropImported.
  void AddImported(KeyContainer container);
  void DropImported();
  size_t importedCount() const { return imported_.size(); }

 private:
  std::function<std::optional<MyStore>()> openMyStore_;
  std::vector<KeyContainer> imported_;
};

class ProviderTable {
 public:
  explicit ProviderTable(SoftwareBackend& software) : software_(software) {}
  // The backend serving `provider` with `providerType`; null when none does.
  KeyBackend* Find(const std::string& provider, uint32_t providerType = kProvRsaFull);
  SoftwareBackend& software() { return software_; }
  // The detected token's backend serves `provider` (compared without case;
  // an empty name too) until it is cleared with a null backend.
  void SetToken(const std::string& provider, KeyBackend* backend) {
    tokenProvider_ = provider;
    token_ = backend;
  }

  static bool IsSoftwareProvider(const std::string& provider);

 private:
  SoftwareBackend& software_;
  std::string tokenProvider_;
  KeyBackend* token_ = nullptr;
};

}  // namespace velumar::crypto
