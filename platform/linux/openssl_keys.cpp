/*
 * Imports, generates and exports private keys through EVP, and makes and checks RSA signatures
 * with SHA-1 and PKCS#1 v1.5 padding. Both ways of obtaining a key end in PrivateKeyAccess::Make,
 * which puts it behind a shared implementation object that the methods then read. Functions
 * returning an optional or plain value clear the OpenSSL queue on a handled error, while those
 * returning a Result move its texts into the Failure.
 */
#include <openssl/rsa.h>

#include <climits>

#include "platform/linux/openssl_common.h"
#include "platform/return_codes.h"

namespace velumar::pki {

PrivateKey PrivateKeyAccess::Make(EvpPkeyPtr key) {
  auto impl = std::make_shared<PrivateKeyImpl>();
  impl->key = std::move(key);
  return PrivateKey(std::move(impl));
}

std::optional<PrivateKey> PrivateKey::FromPkcs8Der(std::span<const uint8_t> der) {
  EnsureProviders();
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  // The decoder advances the pointer it is given, so it gets a copy, and it takes the length as a
  // long, hence the LONG_MAX bound above.
  const unsigned char* p = der.data();
  P8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  return PrivateKeyAccess::Make(std::move(key));
}

std::optional<PrivateKey> PrivateKey::GenerateRsa(int bits) {
  EnsureProviders();
  EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  return PrivateKeyAccess::Make(std::move(key));
}

std::vector<uint8_t> PrivateKey::ToPkcs8Der() const {
  // The info structure wipes its key octets when freed.
  P8InfoPtr info(EVP_PKEY2PKCS8(impl_->key.get()));
  if (!info) {
    ClearOpenSslErrors();
    return {};
  }
  return ToDer(info.get(), i2d_PKCS8_PRIV_KEY_INFO);
}

size_t PrivateKey::ModulusBytes() const {
  // This is the largest output the key can produce, which for RSA equals the modulus length: 2048
  // bits give 256.
  int n = EVP_PKEY_get_size(impl_->key.get());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

Result<std::vector<uint8_t>> PrivateKey::SignSha1(std::span<const uint8_t> data) const {
  // Every signature the system writes is labelled rsaEncryption (or read back
  // as a raw RSA block); an EC or Edwards key would sign something else.
  if (EVP_PKEY_get_base_id(impl_->key.get()) != EVP_PKEY_RSA) {
    return Failure{rc::kNoPrivateKey, "not an RSA key"};
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return TakeOpenSslFailure(rc::kOutOfMemory, "EVP_MD_CTX_new");
  // Owned by the digest context and freed with it, so it must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha1(), nullptr, impl_->key.get()) != 1) {
    return TakeOpenSslFailure(rc::kNoPrivateKey, "EVP_DigestSignInit");
  }
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return TakeOpenSslFailure(rc::kNoPrivateKey, "EVP_PKEY_CTX_set_rsa_padding");
  }
  size_t length = 0;
  // With no output buffer this only reports the maximum signature length; the second call signs
  // and stores the length actually written, to which the buffer is then cut.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return TakeOpenSslFailure(rc::kNoPrivateKey, "EVP_DigestSign");
  }
  std::vector<uint8_t> signature(length, 0);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    return TakeOpenSslFailure(rc::kNoPrivateKey, "EVP_DigestSign");
  }
  signature.resize(length);
  return signature;
}

bool PrivateKey::Matches(const Certificate& certificate) const {
  // A mismatch also queues an error, which is dropped because false already says it.
  bool match = X509_check_private_key(CertificateAccess::Get(certificate), impl_->key.get()) == 1;
  ClearOpenSslErrors();
  return match;
}

// A Failure means the check could not be set up, for instance because the certificate's key is not
// RSA; a signature that does not fit the data is a plain false.
Result<bool> VerifySha1(const Certificate& certificate, std::span<const uint8_t> data,
                        std::span<const uint8_t> signature) {
  EnsureProviders();
  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(CertificateAccess::Get(certificate));
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    Failure f = TakeOpenSslFailure(rc::kNoValidCertificate, "certificate public key");
    return f;
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return TakeOpenSslFailure(rc::kOutOfMemory, "EVP_MD_CTX_new");
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha1(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return TakeOpenSslFailure(rc::kNoValidCertificate, "EVP_DigestVerifyInit");
  }
  int rc =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
  ClearOpenSslErrors();
  // Zero means a mismatch and a negative value another error, such as a malformed signature; both
  // become false.
  return rc == 1;
}

}  // namespace velumar::pki
