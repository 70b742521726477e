// Public-key services: X.509 certificates, RSA keys (PKCS#1 v1.5 with SHA-1),
// PKCS#12 files and PKCS#7 SignedData messages. Every object owns its library
// resources and can be copied cheaply (copies share the immutable object).
// Failures carry the system's return code (platform/return_codes.h) and the
// library's own text.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/return_codes.h"
#include "platform/secure.h"

namespace velumar::pki {

struct Failure {
  int32_t code = 0;
  std::string message;  // the library's text, for logs; never holds secrets
};

// A value or the failure that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT: implicit by design
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Failure& failure() const { return failure_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// One attribute of a distinguished name, in encoded order.
struct NameAttribute {
  std::string oid;    // dotted form, e.g. "2.5.4.3"
  std::string value;  // UTF-8 text of a string value; empty when not a string
  bool isString = true;
  std::vector<uint8_t> encodedValue;  // the value's DER (for non-string values)
};
using RelativeName = std::vector<NameAttribute>;  // one RDN (usually one attribute)

struct CertificateImpl;
struct PrivateKeyImpl;

class Certificate {
 public:
  // One DER certificate at the start of `der` (bytes after it are ignored).
  static std::optional<Certificate> FromDer(std::span<const uint8_t> der);

  // The DER encoding exactly as it was read.
  const std::vector<uint8_t>& Der() const;
  std::vector<RelativeName> Subject() const;
  std::vector<RelativeName> Issuer() const;
  // The issuer Name and the serial INTEGER as DER (tag and length included).
  std::vector<uint8_t> IssuerNameDer() const;
  std::vector<uint8_t> SerialIntegerDer() const;
  // The serial INTEGER's content bytes, most significant first, sign byte kept.
  std::vector<uint8_t> SerialBigEndian() const;
  // Validity in seconds since 1970 (UTC).
  int64_t NotBefore() const;
  int64_t NotAfter() const;
  // The version as stored (0 for v1, 2 for v3).
  long Version() const;
  std::string SignatureAlgorithmOid() const;
  std::string PublicKeyAlgorithmOid() const;
  // The subjectPublicKey BIT STRING's bytes.
  std::vector<uint8_t> PublicKeyBits() const;
  // Size of the RSA modulus in bytes; 0 when the key is not RSA.
  size_t ModulusBytes() const;
  // The key usage extension's bits (bit 0x80 digitalSignature ... 0x08
  // keyAgreement, 0x10 dataEncipherment, 0x20 keyEncipherment); nothing
  // when the certificate has none.
  std::optional<uint32_t> KeyUsage() const;
  bool SamePublicKey(const Certificate& other) const;
  bool SameIssuerAndSerial(const Certificate& other) const;

 private:
  explicit Certificate(std::shared_ptr<const CertificateImpl> impl) : impl_(std::move(impl)) {}
  friend struct CertificateAccess;
  std::shared_ptr<const CertificateImpl> impl_;
};

// Certificates of a PKCS#7 message (a certificate bundle or a signed message),
// DER encoded. Empty when the bytes are no such message.
std::vector<Certificate> CertificatesOfPkcs7(std::span<const uint8_t> der);

class PrivateKey {
 public:
  // An unencrypted PKCS#8 PrivateKeyInfo.
  static std::optional<PrivateKey> FromPkcs8Der(std::span<const uint8_t> der);
  // Generates an RSA key (tests and tools).
  static std::optional<PrivateKey> GenerateRsa(int bits);

  // The PKCS#8 DER; the caller wipes it when done.
  std::vector<uint8_t> ToPkcs8Der() const;
  size_t ModulusBytes() const;
  // RSA PKCS#1 v1.5 over the SHA-1 DigestInfo of `data`, most significant byte first.
  Result<std::vector<uint8_t>> SignSha1(std::span<const uint8_t> data) const;
  bool Matches(const Certificate& certificate) const;

 private:
  explicit PrivateKey(std::shared_ptr<const PrivateKeyImpl> impl) : impl_(std::move(impl)) {}
  friend struct PrivateKeyAccess;
  std::shared_ptr<const PrivateKeyImpl> impl_;
};

// RSA PKCS#1 v1.5 SHA-1 verification of `signature` (most significant byte
// first) over `data` with the certificate's public key. True when valid;
// rc::kNoValidCertificate when the key cannot be used.
Result<bool> VerifySha1(const Certificate& certificate, std::span<const uint8_t> data,
                        std::span<const uint8_t> signature);

// ---- certificate chains ----

// Every certificate of a PEM text (any number of "-----BEGIN CERTIFICATE-----"
// blocks; blocks that do not parse are skipped and counted in `skipped`), or
// the one DER certificate the bytes hold. Empty for anything else.
std::vector<Certificate> CertificatesOfPemOrDer(std::span<const uint8_t> bytes,
                                                size_t* skipped = nullptr);

struct RevocationListImpl;

// An X.509 certificate revocation list.
class RevocationList {
 public:
  // Every CRL of a PEM text ("-----BEGIN X509 CRL-----" blocks), or the one
  // DER CRL the bytes hold.
  static std::vector<RevocationList> FromPemOrDer(std::span<const uint8_t> bytes);

 private:
  explicit RevocationList(std::shared_ptr<const RevocationListImpl> impl)
      : impl_(std::move(impl)) {}
  friend struct RevocationListAccess;
  std::shared_ptr<const RevocationListImpl> impl_;
};

struct ChainCheck {
  bool trusted = false;
  std::string reason;  // the library's text when not trusted
  size_t length = 0;   // certificates in the chain built, trust anchor included
};

// Builds and checks the chain from `leaf` to one of `anchors`, taking
// intermediate certificates from `intermediates`, as of `atTime` (seconds
// since 1970, UTC): signatures, validity periods, CA constraints and path
// lengths. With revocation lists given, the leaf must also be covered by a
// list of its issuer and not be listed in it; the lists' own dates are not
// checked (they may well be issued after `atTime`).
ChainCheck VerifyCertificateChain(const Certificate& leaf,
                                  std::span<const Certificate> intermediates,
                                  std::span<const Certificate> anchors,
                                  std::span<const RevocationList> crls, int64_t atTime);

// The key usage of the certificate allows signatures: it has no key usage
// extension, or one with digitalSignature or nonRepudiation.
bool KeyUsageAllowsSigning(const Certificate& certificate);

// ---- PKCS#12 ----

struct Pkcs12Key {
  PrivateKey key;
  std::vector<uint8_t> localKeyId;
  std::string friendlyName;  // UTF-8
};
struct Pkcs12Certificate {
  Certificate certificate;
  std::vector<uint8_t> localKeyId;
};
struct Pkcs12Contents {
  std::vector<Pkcs12Key> keys;
  std::vector<Pkcs12Certificate> certificates;
};

// True when the bytes parse as a PKCS#12 PFX structure.
bool IsPkcs12(std::span<const uint8_t> der);
// Opens the file's bags with the UTF-8 password, or with no password when
// `utf8Password` is null (both the absent and the empty password are tried
// then). rc::kWrongPassword when the integrity check or a decryption fails.
Result<Pkcs12Contents> ImportPkcs12(std::span<const uint8_t> der, const SecretString* utf8Password);

// ---- PKCS#7 SignedData, read side ----

struct SignerInfo {
  std::vector<uint8_t> issuerNameDer;
  std::vector<uint8_t> serialIntegerDer;
  std::string digestOid;
  std::vector<uint8_t> digestAlgorithmDer;  // the AlgorithmIdentifier as encoded
  std::vector<uint8_t> encryptedDigest;     // as stored, most significant byte first
  bool hasSignedAttributes = false;
};

struct SignedMessageImpl;

class SignedMessage {
 public:
  // A DER ContentInfo of type signedData; nothing for anything else.
  static std::optional<SignedMessage> Parse(std::span<const uint8_t> der);

  // The embedded content (nothing when detached).
  std::optional<std::vector<uint8_t>> Content() const;
  const std::vector<Certificate>& Certificates() const;
  size_t SignerCount() const;
  SignerInfo Signer(size_t index) const;
  // The certificate of the message whose issuer and serial name the signer.
  std::optional<Certificate> SignerCertificate(size_t index) const;
  // The content's digest with the signer's algorithm; nothing when unknown.
  std::optional<std::vector<uint8_t>> ComputedHash(size_t index) const;
  // Checks the signer's signature (signed attributes included) with the certificate's key.
  bool VerifySigner(size_t index, const Certificate& certificate) const;

 private:
  explicit SignedMessage(std::shared_ptr<const SignedMessageImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const SignedMessageImpl> impl_;
};

}  // namespace velumar::pki
