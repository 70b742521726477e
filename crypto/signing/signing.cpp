/*
 * Makes and checks RSA SHA-1 signatures, either as PKCS#7 messages that carry their content and
 * the signer's certificate, or as bare signature bytes. A PKCS#7 signature takes two calls:
 * PreparePkcs7Signer finds the key and certificate and returns the length to allow for, then
 * EncodePkcs7Signature signs and uses the prepared signer up. SignDataRaw does it in one call and
 * reports by return code instead of by message. The checking functions hold no session state;
 * CheckSealSignature picks the plain or the PKCS#7 check for a seal and compares what was signed
 * with the seal's data.
 */
#include <algorithm>
#include <cstdio>

#include "crypto/certstore/decode_certificate.h"
#include "crypto/digest.h"
#include "crypto/signing/pkcs7_encode.h"
#include "crypto/signing/signer.h"
#include "platform/return_codes.h"

namespace velumar::crypto {
namespace {

using rc::kNoPrivateKey;
using rc::kNoSigner;

constexpr size_t kDigestLength = 20;
constexpr const char kSha1Oid[] = "1.3.14.3.2.26";

// Switches between most and least significant byte first, so {1, 2, 3} becomes {3, 2, 1}; applying
// it twice restores the input.
std::vector<uint8_t> Reversed(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.rbegin(), bytes.rend());
}

}  // namespace

// ---- A. PreparePkcs7Signer ----

size_t SignerSession::PreparePkcs7Signer(PreparedSigner& prepared) {
  // Cleared before the first check, so each early return leaves a signer without a key, which
  // EncodePkcs7Signature refuses.
  prepared = PreparedSigner{};
  if (allowSigning && !allowSigning()) return 0;
  // The poll has to come first: it forgets the provider of a removed token, and
  // ReadPolledSignerCertificate below relies on it having been done.
  if (!TokenStillThere()) return 0;
  if (!HasProvider()) return 0;
  SignerCertificate signer;
  int32_t rc = ReadPolledSignerCertificate(signer);
  if (rc != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "获取证书数据出错，错误码为:%d", rc);
    ShowError(text);
    return 0;
  }
  KeyBackend* backend = DetectedBackend();
  std::optional<KeyContainer> container =
      backend ? backend->OpenContainer(signer.container) : std::nullopt;
  if (!container) {
    const text::AnsiCodec& a = ansi();
    // Only the literals are converted; the provider and container names are joined as stored. The
    // result therefore goes straight to ShowMessage, since ShowError expects UTF-8.
    std::string text = a.FromUtf8("无法连接Key容器，CSP:") + providerName_.value_or("") +
                       a.FromUtf8(";容器:") + signer.container;
    if (env_.ui != nullptr) {
      env_.ui->ShowMessage({text, a.FromUtf8("错误"), ui::Icon::Warning, ui::Buttons::Ok});
    }
    return 0;
  }
  // Software containers have no PIN. A token key logs in here: the cached
  // PIN or the PIN dialog, and nothing when the token is logged in already.
  if (container->key.onToken()) {
    // The cached PIN may be used only when the configured time is positive; zero or absent
    // settings turn the cache off for this login.
    const int32_t pinTime = env_.tokenSettings ? env_.tokenSettings().pinTimeSeconds : 0;
    if (TokenPin(nullptr, pinTime > 0) != 0) return 0;
  }
  // The container's certificate is the signer's as decoded already.
  std::optional<pki::Certificate> certificate =
      container->certificate && container->certificate->Der() == signer.der
          ? container->certificate
          : pki::Certificate::FromDer(signer.der);
  if (!certificate) {
    ShowError("无法解析证书数据");
    return 0;
  }
  // An RSA signature is as long as the key's modulus, so the length is known before signing: 256
  // bytes for a 2048-bit key.
  size_t signatureLength = container->key.ModulusBytes();
  std::vector<uint8_t> issuer = certificate->IssuerNameDer();
  std::vector<uint8_t> serial = certificate->SerialIntegerDer();
  prepared.key = container->key;
  prepared.certificate = certificate;
  prepared.keySpec = signer.keySpec;
  // Computed for content of exactly 20 bytes. Longer content makes a longer message, which
  // EncodePkcs7Signature rejects if this length was passed as its buffer length.
  return SignedDataLength({certificate->Der(), issuer, serial}, kDigestLength, signatureLength);
}

// ---- B. EncodePkcs7Signature ----

std::vector<uint8_t> SignerSession::EncodePkcs7Signature(std::span<const uint8_t> content,
                                                         size_t bufferLength,
                                                         PreparedSigner& prepared) {
  PreparedSigner signer = std::move(prepared);
  // A moved-from optional still counts as set, so the explicit reset is what keeps a second call
  // from finding a signer, even after a failed signature.
  prepared = PreparedSigner{};
  if (!signer.key || !signer.certificate) {
    ShowError("无法初始化签名");
    return {};
  }
  pki::Result<std::vector<uint8_t>> signature = signer.key->SignSha1(content);
  if (!signature) {
    ShowError("无法完成签名");
    return {};
  }
  std::vector<uint8_t> issuer = signer.certificate->IssuerNameDer();
  std::vector<uint8_t> serial = signer.certificate->SerialIntegerDer();
  std::vector<uint8_t> message =
      EncodeSignedData({signer.certificate->Der(), issuer, serial}, content, *signature);
  // Checked only once the message exists, so a buffer that is too small still costs a key
  // operation. A shorter message is fine.
  if (message.size() > bufferLength) {
    ShowError("无法获得签名结果");
    return {};
  }
  return message;
}

// ---- C. SignDataRaw ----

int32_t SignerSession::SignDataRaw(std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  if (allowSigning && !allowSigning()) return rc::kCancelled;
  if (!TokenStillThere()) return rc::kNoSigner;
  if (!HasProvider()) return rc::kNoSigner;
  std::optional<KeyContainer> container;
  // A preset container is opened by name; otherwise the detected provider's containers are
  // searched.
  if (!presetContainer_.empty()) {
    KeyBackend* backend = DetectedBackend();
    if (backend) container = backend->OpenContainer(presetContainer_);
    if (!container) {
      // With the provider forgotten, HasProvider runs detection again on the next call instead of
      // retrying the same one.
      ForgetProvider();
      return rc::kNoSigner;
    }
  } else if (int32_t rc = FindDetectedContainer(container); rc != 0) {
    return rc;
  }
  // Software containers have no PIN, so the PFX password is never handed to
  // a key as one (and a rejected "PIN" cannot wipe it). A token key logs in:
  // the cached PIN or the PIN dialog.
  if (container->key.onToken()) {
    const int32_t pinTime = env_.tokenSettings ? env_.tokenSettings().pinTimeSeconds : 0;
    if (int32_t r = TokenPin(nullptr, pinTime > 0); r != 0) return r;
  }
  pki::Result<std::vector<uint8_t>> signed_ = container->key.SignSha1(data);
  // Running out of memory keeps its own code; other signing failures are reported as an unusable
  // private key.
  if (!signed_)
    return signed_.failure().code == rc::kOutOfMemory ? rc::kOutOfMemory : rc::kNoPrivateKey;
  if (signed_->size() > 0xFFFF) return rc::kNoPrivateKey;
  // SignSha1 delivers the most significant byte first, the order EncodePkcs7Signature uses
  // unchanged, while callers here get the reverse. The output is written only on success.
  signature = Reversed(*signed_);
  return 0;
}

// ---- D. VerifyPlainSignature ----

int32_t VerifyPlainSignature(std::span<const uint8_t> data, std::span<const uint8_t> signature,
                             std::span<const uint8_t> certificate) {
  std::optional<pki::Certificate> cert = DecodeCertificate(certificate);
  if (!cert) return rc::kUnknownError;
  size_t modulus = cert->ModulusBytes();
  if (modulus == 0) return rc::kNoValidCertificate;
  // An RSA signature can't be longer than the modulus: with a 2048-bit key, 257 bytes fail here
  // before any key operation.
  if (signature.empty() || signature.size() > modulus) return rc::kVerificationFailed;
  // First as the platform's signer writes it (least significant byte first),
  // then most significant byte first, for any key size.
  std::vector<uint8_t> reversed = Reversed(signature);
  // A mismatch moves on to the other byte order, but an error ends the check at once. The spans
  // don't own their bytes, so `reversed` must stay a named local for the whole loop.
  for (std::span<const uint8_t> attempt : {std::span<const uint8_t>(reversed), signature}) {
    pki::Result<bool> ok = pki::VerifySha1(*cert, data, attempt);
    if (!ok)
      return ok.failure().code == rc::kOutOfMemory ? rc::kOutOfMemory : rc::kNoValidCertificate;
    if (*ok) return 0;
  }
  return rc::kVerificationFailed;
}

// ---- F. ReadPkcs7Signature ----

bool ReadPkcs7Signature(std::span<const uint8_t> message, Pkcs7Reading& reading,
                        bool checkSignature) {
  reading = Pkcs7Reading{};
  std::optional<pki::SignedMessage> parsed = pki::SignedMessage::Parse(message);
  if (!parsed || parsed->SignerCount() == 0) return false;
  // A message without content reads as empty content and can still succeed; the size limit only
  // stops content above 20 bytes.
  std::vector<uint8_t> content = parsed->Content().value_or(std::vector<uint8_t>{});
  if (content.size() > kDigestLength) return false;
  std::vector<uint8_t> hash = parsed->ComputedHash(0).value_or(std::vector<uint8_t>{});
  if (hash.size() > kDigestLength) return false;
  pki::SignerInfo signer = parsed->Signer(0);
  std::optional<pki::Certificate> certificate = parsed->SignerCertificate(0);
  if (!certificate) return false;
  reading.content = std::move(content);
  reading.computedHash = std::move(hash);
  reading.encryptedDigest = Reversed(signer.encryptedDigest);
  reading.hashAlgorithmOid = signer.digestOid;
  // A failed signature doesn't make the function return false. True means only that the message
  // could be read, so callers who need a valid signature must test this flag, as
  // CheckSealSignature does.
  reading.signatureValid = checkSignature && parsed->VerifySigner(0, *certificate);
  reading.signerCertificate = certificate->Der();
  return true;
}

// ---- G. The seal's signature check ----

int32_t CheckSealSignature(const SealSignatureCheck& seal) {
  if (seal.signature.empty()) return 0;
  // The plain check hashes whichever data is chosen here. The PKCS#7 path instead compares it with
  // the message's content below.
  std::span<const uint8_t> data = seal.digestSigned ? seal.pageDigest : seal.otherData;
  if (!seal.isPkcs7) return VerifyPlainSignature(data, seal.signature, seal.certificate);
  Pkcs7Reading reading;
  if (!ReadPkcs7Signature(seal.signature, reading) || !reading.signatureValid)
    return rc::kVerificationFailed;
  // The system signs exactly a 20-byte digest with SHA-1; nothing else passes.
  if (reading.content.size() != kDigestLength || reading.hashAlgorithmOid != kSha1Oid) {
    return rc::kVerificationFailed;
  }
  // The content must be the page digest itself when the digest was signed, or the SHA-1 of the
  // other data when not. With 1000 bytes of ink data, for example, the 20-byte hash of those bytes
  // is compared.
  std::vector<uint8_t> expected;
  if (seal.digestSigned) {
    expected.assign(data.begin(), data.end());
  } else {
    auto digest = Sha1Digest(data);
    expected.assign(digest.begin(), digest.end());
  }
  return reading.content == expected ? 0 : rc::kVerificationFailed;
}

}  // namespace velumar::crypto
