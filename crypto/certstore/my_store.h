// The user's personal certificate store "MY": a private folder holding
// <thumbprint>.der certificates, a <thumbprint>.prov sidecar with the key
// provider information of those that have a key, and keys/<container>.p8
// (unencrypted PKCS#8, mode 0600; a key file others may read is refused).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "crypto/certstore/key_container.h"

namespace velumar::crypto {

class MyStore {
 public:
  // The folder $XDG_DATA_HOME/velumar/my/ (created 0700); nothing when unusable.
  static std::optional<MyStore> OpenDefault();
  // A store in `folder` (UTF-8, created 0700 when missing).
  static std::optional<MyStore> OpenAt(std::string folder);

  const std::string& folder() const { return folder_; }
  // Every certificate in thumbprint order (unreadable files are skipped).
  CertificateStore Certificates() const;
  // Adds (or replaces) a certificate with its key provider information and,
  // when given, the key of its container.
  bool Add(const StoreCertificate& entry, const pki::PrivateKey* key);
  // Deletes the certificate and its sidecar; the key file goes too when no
  // other certificate of the store names its container.
  bool Remove(const pki::Certificate& certificate);
  std::vector<std::string> KeyContainers() const;
  std::optional<pki::PrivateKey> LoadKey(const std::string& container) const;

  // The hexadecimal SHA-1 of the certificate's DER (the file name stem).
  static std::string Thumbprint(const pki::Certificate& certificate);

 private:
  explicit MyStore(std::string folder) : folder_(std::move(folder)) {}
  std::string KeyPath(const std::string& container) const;
  std::string folder_;  // with a trailing "/"
};

}  // namespace velumar::crypto
