// The process's signer: token state, the signer's certificate store and
// chosen certificate, the certificate cache, and every operation that signs,
// reads the signer's identity or checks a certificate against the user's key.
// One session serves all control instances of a process. Return codes are the
// system's (0 success, negative failure).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/certstore/cert_names.h"
#include "crypto/certstore/key_container.h"
#include "crypto/certstore/my_store.h"
#include "crypto/certstore/providers.h"
#include "crypto/token/tokens.h"
#include "platform/crypto.h"
#include "platform/fs/files.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::crypto {

// What the session needs from its process. The PFX fields belong to the
// process (page script sets them); the session reads and clears them. The
// PFX is either a file named by `pfxPath` or bytes handed over in memory
// (`pfxData`, never written to disk); when both are set the bytes win.
struct SignerEnvironment {
  ui::UiServices* ui = nullptr;
  std::function<const text::AnsiCodec&()> ansi;
  std::function<uint32_t()> options;
  // Turns bits on in the option word (a detected token may ask for some).
  std::function<void(uint32_t)> setOptions;
  std::string* pfxPath = nullptr;  // ANSI
  SecretString* pfxPassword = nullptr;
  LockedBytes* pfxData = nullptr;
  // The folders page script may have files read from (a PFX path it set).
  fs::FileContext* files = nullptr;
  // The password dialog with its default prompt; nothing on Cancel.
  std::function<std::optional<SecretString>()> askPassword;
  // The open-file dialog for "*.pfx"; the chosen ANSI path, nothing on Cancel.
  std::function<std::optional<std::string>()> choosePfxFile;
  // Wall-clock time, seconds since 1970 (UTC).
  std::function<int64_t()> now;
  // The user's "MY" store; nothing when unusable.
  std::function<std::optional<MyStore>()> openMyStore;
  // The process's monotonic clock in milliseconds (the detection throttle and
  // the PIN cache); the wall clock's seconds when not set.
  std::function<int64_t()> monotonicMs;
  // The configured token values, read at each detection.
  std::function<token::TokenSettings()> tokenSettings;
  // The PIN dialog titled "请输入UKey密码"; nothing on Cancel.
  std::function<std::optional<SecretString>()> askPin;
  // Lines about token libraries that are missing or failed.
  std::function<void(const std::string&)> report;
};

// One line of the selection list.
struct SignerEntry {
  std::string serialText;
  std::string subjectName;
  std::string issuerName;
  std::string subjectDn;
  std::string container;
  std::string provider;
  uint32_t providerType = kProvRsaFull;
  int64_t expiry = 0;  // NotAfter, UTC seconds
  uint32_t keySpec = kAtKeyExchange;
};

struct SelectionOutputs {
  std::string* subjectName = nullptr;
  std::string* serialText = nullptr;
  std::string* subjectDn = nullptr;
  std::vector<uint8_t>* der = nullptr;
};

struct SignerIdentity {
  std::string subjectName;
  std::string serialText;
  std::string issuerName;
  std::string subjectDn;  // left as it was for store and PFX signers
};

struct SignerCertificate {
  std::vector<uint8_t> der;
  uint32_t keySpec = kAtKeyExchange;
  std::string container;
};

// The signer kept between PreparePkcs7Signer and EncodePkcs7Signature.
struct PreparedSigner {
  std::optional<ContainerKey> key;
  std::optional<pki::Certificate> certificate;
  uint32_t keySpec = kAtKeyExchange;
};

// What ReadPkcs7Signature takes out of a message.
struct Pkcs7Reading {
  std::vector<uint8_t> content;          // at most 20 bytes
  std::vector<uint8_t> computedHash;     // at most 20 bytes
  std::vector<uint8_t> encryptedDigest;  // least significant byte first
  std::string hashAlgorithmOid;
  std::vector<uint8_t> signerCertificate;  // DER
  bool signatureValid = false;
};

// What the seal signature check needs of a seal.
struct SealSignatureCheck {
  std::span<const uint8_t> signature;
  bool isPkcs7 = false;
  bool digestSigned = false;
  std::span<const uint8_t> pageDigest;   // the 20-byte page-data digest
  std::span<const uint8_t> otherData;    // ink data, or seal data + 4-byte time
  std::span<const uint8_t> certificate;  // beside a raw signature
};

class SignerSession {
 public:
  explicit SignerSession(SignerEnvironment environment);
  ~SignerSession();
  SignerSession(const SignerSession&) = delete;
  SignerSession& operator=(const SignerSession&) = delete;

  // ---- certificate store and selection ----
  int32_t OpenSignerStore();
  int32_t SelectSignerCertificate(const SelectionOutputs& outputs);
  void ForgetSigner(bool all);
  // Drops what a new PFX file or password invalidates: the chosen certificate,
  // preset names, imported containers, the software provider found by
  // detection and the certificate cache. The PFX path and password stay.
  void DropSelection();
  int32_t ReadSignerIdentity(SignerIdentity& identity);
  int32_t ReadSignerCertificate(SignerCertificate& out);
  int32_t IsOwnCertificate(std::span<const uint8_t> der);
  int32_t RemoveStoreCertificate(const std::string& serialText);

  // ---- token detection ----
  int32_t DetectToken();
  // The detected token's seal object (seal placement): rc::kOk or the
  // reading's code (rc::kCspNotInstalled when the token has none to read).
  int32_t ReadTokenSealObject(std::vector<uint8_t>& seal);
  // Logs in to the detected token in advance (CardLogin): `ansiPin` may be empty.
  int32_t CardLoginToken(const SecretString& ansiPin);
  token::TokenDrivers& tokens() { return *tokens_; }

  // ---- signing ----
  // Asked before each signature (PKCS#7 or raw); false refuses it as if the
  // user had cancelled: nothing is shown or signed. Unset: always allowed.
  std::function<bool()> allowSigning;
  // Expected encoded length (> 0), or 0 after its own message.
  size_t PreparePkcs7Signer(PreparedSigner& prepared);
  // The encoded message, or empty after its own message. Consumes `prepared`.
  std::vector<uint8_t> EncodePkcs7Signature(std::span<const uint8_t> content, size_t bufferLength,
                                            PreparedSigner& prepared);
  // A raw signature, least significant byte first.
  int32_t SignDataRaw(std::span<const uint8_t> data, std::vector<uint8_t>& signature);

  // ---- state (read by callers and tests) ----
  int32_t keyType() const { return keyType_; }
  const std::optional<std::string>& providerName() const { return providerName_; }
  uint32_t deviceIdA() const { return deviceIdA_; }
  uint32_t deviceIdB() const { return deviceIdB_; }
  const std::string& deviceIdText() const { return deviceIdText_; }
  bool selectionDone() const { return selectionDone_; }
  const std::optional<SignerEntry>& chosenEntry() const { return chosenEntry_; }
  const std::optional<pki::Certificate>& chosenCertificate() const { return chosenCertificate_; }
  const std::string& presetContainer() const { return presetContainer_; }
  bool storeOpen() const { return signerStore_.has_value(); }
  SoftwareBackend& software() { return software_; }
  const text::AnsiCodec& ansi() const { return env_.ansi(); }

 private:
  struct FoundContainer {
    bool enumerationFailed = false;
    std::optional<KeyContainer> container;
  };
  FoundContainer FindKeyContainer(KeyBackend& backend);
  // True when a key provider is known, detecting the token first when none is.
  bool HasProvider();
  // The detected provider's key container (FindKeyContainer): rc::kOk, or
  // after forgetting the provider rc::kNoSigner (no provider or containers
  // unlisted) or rc::kNoPrivateKey (no usable key).
  int32_t FindDetectedContainer(std::optional<KeyContainer>& container);
  void ProbeHardwareTokens();
  // The hot-plug poll before a key operation: false (and the provider, the
  // certificate cache and the PIN forgotten) when the detected token is gone.
  bool TokenStillThere();
  // ReadSignerCertificate after the caller's poll.
  int32_t ReadPolledSignerCertificate(SignerCertificate& out);
  // True when the detected provider is the token's.
  bool OnToken() const { return tokenDetected_ && providerName_.has_value(); }
  // The PIN step of a token key before it signs.
  int32_t TokenPin(const SecretString* scriptPin, bool useCache);
  int64_t MonotonicSeconds() const;
  KeyBackend* DetectedBackend();
  void ForgetProvider();
  std::optional<pki::Certificate> CertificateFromMyStore(bool& storeFailed);
  int32_t ImportPfx(std::span<const uint8_t> bytes);
  std::optional<size_t> RunSelectionDialog(const std::vector<SignerEntry>& entries);
  void ShowError(const std::string& utf8Text);
  void DropCache() { cache_.reset(); }

  SignerEnvironment env_;
  SoftwareBackend software_;
  ProviderTable providers_;

  // Token state.
  int32_t keyType_ = 0;
  std::optional<std::string> providerName_;
  uint32_t deviceIdA_ = 0;
  uint32_t deviceIdB_ = 0;
  std::string deviceIdText_;
  int64_t lastDetection_ = 0;
  bool tokenDetected_ = false;
  std::unique_ptr<token::TokenDrivers> tokens_;

  // Signer state.
  std::optional<CertificateStore> signerStore_;
  std::optional<pki::Certificate> chosenCertificate_;
  std::optional<SignerEntry> chosenEntry_;
  std::string presetContainer_;
  std::string presetProvider_;
  bool selectionDone_ = false;
  // The PFX file the user last picked in the open-file dialog: read wherever it is.
  std::string pickedPfxPath_;

  struct CertificateCache {
    int32_t keyType;
    uint32_t deviceIdA;
    uint32_t deviceIdB;
    std::string deviceIdText;
    SignerCertificate certificate;
  };
  std::optional<CertificateCache> cache_;
};

// Device identity numbers of a 16-byte identity text (longer texts folded):
// B = w0 + w1 and A = w2 + w3 of its four little-endian words.
void DeviceIdentityOf(const std::string& idText, std::string& folded, uint32_t& a, uint32_t& b);

// VerifyPlainSignature: rc::kOk when `signature` (either byte order) is an
// RSA SHA-1 signature of `data` by the certificate's key; rc::kUnknownError
// certificate unreadable, rc::kNoValidCertificate key unusable,
// rc::kVerificationFailed no match.
int32_t VerifyPlainSignature(std::span<const uint8_t> data, std::span<const uint8_t> signature,
                             std::span<const uint8_t> certificate);

// ReadPkcs7Signature: true when the message parses, its content and hash
// have at most 20 bytes and signer 0's certificate is inside it. Without
// `checkSignature` the signature-valid flag is not asked for (left false).
bool ReadPkcs7Signature(std::span<const uint8_t> message, Pkcs7Reading& reading,
                        bool checkSignature = true);

// The signature check of a seal (the page-data digest comparison is the
// caller's): rc::kOk passed, rc::kVerificationFailed (or VerifyPlainSignature's
// code) failed.
int32_t CheckSealSignature(const SealSignatureCheck& seal);

}  // namespace velumar::crypto
