// OpenSSL ownership types and the one mapping of OpenSSL's error queue to the
// system's return codes. Only the platform/linux/openssl_*.cpp files see it.
#pragma once
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace velumar::pki {

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Fn(p);
  }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using P8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

struct SafeBagStackFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
};
using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackFree>;
struct Pkcs7StackFree {
  void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using AuthSafesPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;

// Loads the default and legacy providers into the process's library context
// once (the legacy one so that RC2-40 and DES PKCS#12 files open).
void EnsureProviders();

// Drains OpenSSL's error queue: the system's code (memory exhaustion and
// PKCS#12 integrity/decryption failures have their own; everything else is
// `fallbackCode`) and a message of `operation` followed by the library's texts.
Failure TakeOpenSslFailure(int32_t fallbackCode, std::string_view operation);
// Empties the queue when a failure is expected and not reported.
void ClearOpenSslErrors();

// DER of any i2d-able object.
template <class T, class F>
std::vector<uint8_t> ToDer(const T* object, F i2d) {
  int n = i2d(object, nullptr);
  if (n <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d(object, &p);
  return out;
}

std::string OidText(const ASN1_OBJECT* object);

struct CertificateImpl {
  X509Ptr x509;
  std::vector<uint8_t> der;
};
struct PrivateKeyImpl {
  EvpPkeyPtr key;
};

struct CertificateAccess {
  static Certificate Make(X509Ptr x509);
  static X509* Get(const Certificate& c) { return c.impl_->x509.get(); }
};
struct PrivateKeyAccess {
  static PrivateKey Make(EvpPkeyPtr key);
  static EVP_PKEY* Get(const PrivateKey& k) { return k.impl_->key.get(); }
};

}  // namespace velumar::pki
