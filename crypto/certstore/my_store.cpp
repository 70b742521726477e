/*
 * Keeps certificates and their private keys as files in one folder. A certificate is stored as
 * "<thumbprint>.der", with an optional ".prov" sidecar naming its key container, and keys lie in
 * "keys/" under an escaped container name. The sidecar is the link between the two: Certificates
 * reads it back, and its container name is what LoadKey needs to find the key. MyStore objects
 * come from OpenDefault or OpenAt, which prepare both folders first.
 */
#include "crypto/certstore/my_store.h"

#include <string_view>

#include "crypto/digest.h"
#include "crypto/hex.h"
#include "platform/crypto_files.h"
#include "platform/secure.h"

namespace velumar::crypto {
namespace {

constexpr size_t kMaxCertificateFile = 65535;
constexpr size_t kMaxSidecarFile = 4096;
constexpr size_t kMaxKeyFile = 16384;

// A container name as a file name stem: letters, digits and "-_{}." stay
// (a leading "." does not), every other byte becomes "%XX".
std::string FileStem(const std::string& container) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < container.size(); ++i) {
    auto c = static_cast<unsigned char>(container[i]);
    // "%" is not in the plain set and becomes "%25", which keeps the mapping reversible for
    // ContainerOfStem. "/" becomes "%2F", so a name cannot lead out of the keys folder, and ".."
    // becomes "%2E.".
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '{' || c == '}' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string ContainerOfStem(std::string_view stem) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < stem.size(); ++i) {
    // Only a complete escape with upper-case digits, as FileStem writes it, is decoded: "a%2Fb"
    // gives "a/b". Anything else is copied unchanged.
    if (stem[i] == '%' && i + 2 < stem.size() && nibble(stem[i + 1]) >= 0 &&
        nibble(stem[i + 2]) >= 0) {
      out += static_cast<char>(nibble(stem[i + 1]) * 16 + nibble(stem[i + 2]));
      i += 2;
    } else {
      out += stem[i];
    }
  }
  return out;
}

std::vector<uint8_t> SidecarBytes(const KeyProviderInfo& info) {
  std::string text = info.container + "\n" + info.provider + "\n" +
                     std::to_string(info.providerType) + "\n" + std::to_string(info.keySpec) + "\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<KeyProviderInfo> ParseSidecar(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Each line must end in a line feed, so a sidecar cut off in its last line is rejected.
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The container name is required, while the provider name may be empty.
  if (lines.size() != 4 || lines[0].empty()) return std::nullopt;
  KeyProviderInfo info{lines[0], lines[1], 0, 0};
  for (int i = 2; i < 4; ++i) {
    // At most nine digits means at most 999999999, which fits in 32 bits and keeps the stoul calls
    // below from throwing.
    if (lines[static_cast<size_t>(i)].empty() || lines[static_cast<size_t>(i)].size() > 9 ||
        lines[static_cast<size_t>(i)].find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  info.providerType = static_cast<uint32_t>(std::stoul(lines[2]));
  info.keySpec = static_cast<uint32_t>(std::stoul(lines[3]));
  return info;
}

}  // namespace

std::optional<MyStore> MyStore::OpenDefault() {
  std::optional<std::string> folder = pki::UserDataFolder("my");
  if (!folder) return std::nullopt;
  return OpenAt(*folder);
}

std::optional<MyStore> MyStore::OpenAt(std::string folder) {
  if (folder.empty()) return std::nullopt;
  // Paths are built by plain concatenation, so folder_ has to end in "/".
  if (folder.back() != '/') folder += '/';
  if (!pki::EnsurePrivateFolder(folder) || !pki::EnsurePrivateFolder(folder + "keys")) {
    return std::nullopt;
  }
  return MyStore(std::move(folder));
}

std::string MyStore::Thumbprint(const pki::Certificate& certificate) {
  // The name depends only on the encoded certificate, so adding the same one again reaches the
  // same files.
  return crypto::HexLower(Sha1Digest(certificate.Der()));
}

std::string MyStore::KeyPath(const std::string& container) const {
  return folder_ + "keys/" + FileStem(container) + ".p8";
}

CertificateStore MyStore::Certificates() const {
  CertificateStore store;
  for (const std::string& name : pki::ListFiles(folder_, ".der")) {
    auto der = pki::ReadStoreFile(folder_ + name, kMaxCertificateFile, false);
    // An unreadable or malformed file is left out without failing the whole listing.
    if (!der) continue;
    auto certificate = pki::Certificate::FromDer(*der);
    if (!certificate) continue;
    StoreCertificate entry{*certificate, std::nullopt};
    std::string stem = name.substr(0, name.size() - 4);
    if (auto sidecar = pki::ReadStoreFile(folder_ + stem + ".prov", kMaxSidecarFile, false)) {
      // A sidecar that does not parse leaves keyProvider empty; the certificate is still listed,
      // but without a key.
      entry.keyProvider = ParseSidecar(*sidecar);
    }
    store.push_back(std::move(entry));
  }
  return store;
}

bool MyStore::Add(const StoreCertificate& entry, const pki::PrivateKey* key) {
  std::string stem = folder_ + Thumbprint(entry.certificate);
  if (key != nullptr) {
    // The key file is named after the container, so a key without provider information has no
    // place to go.
    if (!entry.keyProvider) return false;
    std::vector<uint8_t> p8 = key->ToPkcs8Der();
    bool written = !p8.empty() && pki::WriteStoreFile(KeyPath(entry.keyProvider->container), p8);
    // Clears the plain key bytes whether or not the write succeeded, hence before the result is
    // tested.
    WipeBytes(p8);
    if (!written) return false;
  }
  if (entry.keyProvider) {
    if (!pki::WriteStoreFile(stem + ".prov", SidecarBytes(*entry.keyProvider))) return false;
  } else {
    // A sidecar left from an earlier Add of this certificate would otherwise still tie it to a
    // container the new entry does not name.
    pki::RemoveStoreFile(stem + ".prov");
  }
  // Written last because Certificates goes by the ".der" files: if an earlier step fails, a new
  // certificate does not appear in the listing.
  return pki::WriteStoreFile(stem + ".der", entry.certificate.Der());
}

bool MyStore::Remove(const pki::Certificate& certificate) {
  std::string stem = folder_ + Thumbprint(certificate);
  std::optional<KeyProviderInfo> info;
  // Read before anything is deleted, as the sidecar is the only record of which key belongs to
  // this certificate.
  if (auto sidecar = pki::ReadStoreFile(stem + ".prov", kMaxSidecarFile, false)) {
    info = ParseSidecar(*sidecar);
  }
  if (!pki::RemoveStoreFile(stem + ".der")) return false;
  pki::RemoveStoreFile(stem + ".prov");
  if (info) {
    bool stillUsed = false;
    // The removed certificate's ".der" file is already gone, so it does not count itself. Two
    // certificates may share a container, and the key file goes only with the last of them.
    for (const StoreCertificate& other : Certificates()) {
      if (other.keyProvider && other.keyProvider->container == info->container) stillUsed = true;
    }
    if (!stillUsed) pki::RemoveStoreFile(KeyPath(info->container));
  }
  return true;
}

std::vector<std::string> MyStore::KeyContainers() const {
  std::vector<std::string> names;
  for (const std::string& file : pki::ListFiles(folder_ + "keys/", ".p8")) {
    // Cuts the three characters of ".p8" and undoes the escaping, which gives back the name that
    // LoadKey expects.
    names.push_back(ContainerOfStem(std::string_view(file).substr(0, file.size() - 3)));
  }
  return names;
}

std::optional<pki::PrivateKey> MyStore::LoadKey(const std::string& container) const {
  auto p8 = pki::ReadStoreFile(KeyPath(container), kMaxKeyFile, true);
  if (!p8) return std::nullopt;
  std::optional<pki::PrivateKey> key = pki::PrivateKey::FromPkcs8Der(*p8);
  // The encoded key is wiped once parsed, including when parsing failed.
  WipeBytes(*p8);
  return key;
}

}  // namespace velumar::crypto
