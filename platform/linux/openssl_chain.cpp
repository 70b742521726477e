// Certificate chains over OpenSSL's verifier: PEM and DER certificate files,
// revocation lists, X509_verify_cert at a given time, key usage.
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <string_view>

#include "platform/linux/openssl_common.h"

namespace velumar::pki {

struct RevocationListImpl {
  std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>> crl;
};

struct RevocationListAccess {
  static RevocationList Make(X509_CRL* crl) {
    auto impl = std::make_shared<RevocationListImpl>();
    impl->crl.reset(crl);
    return RevocationList(std::move(impl));
  }
  static X509_CRL* Get(const RevocationList& r) { return r.impl_->crl.get(); }
};

namespace {

using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

bool LooksPem(std::span<const uint8_t> bytes, std::string_view tag) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find(tag) != std::string_view::npos;
}

BioPtr MemoryBio(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

std::vector<Certificate> CertificatesOfPemOrDer(std::span<const uint8_t> bytes, size_t* skipped) {
  std::vector<Certificate> out;
  if (skipped != nullptr) *skipped = 0;
  if (bytes.empty()) return out;
  if (!LooksPem(bytes, "-----BEGIN ")) {
    if (auto one = Certificate::FromDer(bytes)) out.push_back(std::move(*one));
    return out;
  }
  BioPtr bio = MemoryBio(bytes);
  if (!bio) return out;
  // Reads PEM blocks one after the other; a block of another type or one
  // that does not decode is skipped, the reading goes on after it.
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    std::string_view type = name != nullptr ? name : "";
    if (type == "CERTIFICATE" || type == "X509 CERTIFICATE" || type == "TRUSTED CERTIFICATE") {
      std::optional<Certificate> c;
      if (length > 0 && type != "TRUSTED CERTIFICATE") {
        c = Certificate::FromDer({data, static_cast<size_t>(length)});
      } else if (length > 0) {
        const unsigned char* p = data;
        X509Ptr x(d2i_X509_AUX(nullptr, &p, length));
        if (x) c = CertificateAccess::Make(std::move(x));
      }
      if (c) {
        out.push_back(std::move(*c));
      } else if (skipped != nullptr) {
        ++*skipped;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ClearOpenSslErrors();
  return out;
}

std::vector<RevocationList> RevocationList::FromPemOrDer(std::span<const uint8_t> bytes) {
  std::vector<RevocationList> out;
  if (bytes.empty() || bytes.size() > static_cast<size_t>(LONG_MAX)) return out;
  if (!LooksPem(bytes, "-----BEGIN X509 CRL-----")) {
    const unsigned char* p = bytes.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size()));
    if (crl != nullptr) out.push_back(RevocationListAccess::Make(crl));
    ClearOpenSslErrors();
    return out;
  }
  BioPtr bio = MemoryBio(bytes);
  if (!bio) return out;
  while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
    out.push_back(RevocationListAccess::Make(crl));
  }
  ClearOpenSslErrors();
  return out;
}

namespace {

// One run of the verifier: the chain from `leaf` to the anchors, at `atTime`
// or, with `revocation`, ignoring every time and checking the leaf against
// the revocation lists.
ChainCheck RunVerifier(const Certificate& leaf, std::span<const Certificate> intermediates,
                       std::span<const Certificate> anchors, std::span<const RevocationList> crls,
                       int64_t atTime, bool revocation) {
  ChainCheck result;
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx) {
    result.reason = TakeOpenSslFailure(rc::kOutOfMemory, "chain check").message;
    return result;
  }
  for (const Certificate& anchor : anchors) {
    // The store takes its own reference; a duplicate anchor is not an error.
    X509_STORE_add_cert(store.get(), CertificateAccess::Get(anchor));
  }
  if (revocation) {
    for (const RevocationList& crl : crls) {
      X509_STORE_add_crl(store.get(), RevocationListAccess::Get(crl));
    }
  }
  ClearOpenSslErrors();
  for (const Certificate& c : intermediates) {
    // The stack only borrows: the certificates outlive the check.
    if (sk_X509_push(untrusted.get(), CertificateAccess::Get(c)) <= 0) {
      result.reason = "out of memory";
      return result;
    }
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), CertificateAccess::Get(leaf), untrusted.get()) !=
      1) {
    result.reason = TakeOpenSslFailure(rc::kOutOfMemory, "chain check").message;
    return result;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (revocation) {
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_NO_CHECK_TIME);
  } else {
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(atTime));
  }
  int ok = X509_verify_cert(ctx.get());
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  result.length = chain != nullptr ? static_cast<size_t>(sk_X509_num(chain)) : 0;
  if (ok == 1) {
    result.trusted = true;
  } else {
    result.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  }
  ClearOpenSslErrors();
  return result;
}

}  // namespace

ChainCheck VerifyCertificateChain(const Certificate& leaf,
                                  std::span<const Certificate> intermediates,
                                  std::span<const Certificate> anchors,
                                  std::span<const RevocationList> crls, int64_t atTime) {
  ChainCheck result = RunVerifier(leaf, intermediates, anchors, crls, atTime, false);
  if (!result.trusted || crls.empty()) return result;
  // Revocation is a later word on the certificate: lists issued after the
  // seal time count, so their dates are not held against that time.
  ChainCheck revocation = RunVerifier(leaf, intermediates, anchors, crls, atTime, true);
  if (!revocation.trusted) {
    result.trusted = false;
    result.reason = revocation.reason;
  }
  return result;
}

bool KeyUsageAllowsSigning(const Certificate& certificate) {
  X509* x = CertificateAccess::Get(certificate);
  uint32_t usage = X509_get_key_usage(x);  // UINT32_MAX when the extension is absent
  ClearOpenSslErrors();
  if (usage == UINT32_MAX) return true;
  return (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
}

}  // namespace velumar::pki
