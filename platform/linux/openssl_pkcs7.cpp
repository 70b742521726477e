#include <openssl/objects.h>

#include <climits>

#include "platform/linux/openssl_common.h"
#include "platform/linux/recent_parses.h"

namespace velumar::pki {

struct SignedMessageImpl {
  Pkcs7Ptr p7;
  std::vector<Certificate> certificates;
  std::optional<std::vector<uint8_t>> content;
};

namespace {

STACK_OF(PKCS7_SIGNER_INFO) * Signers(const SignedMessageImpl& m) {
  return m.p7->d.sign->signer_info;
}

PKCS7_SIGNER_INFO* SignerAt(const SignedMessageImpl& m, size_t index) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = Signers(m);
  if (index >= static_cast<size_t>(std::max(0, sk_PKCS7_SIGNER_INFO_num(signers)))) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(index));
}

std::vector<uint8_t> Bytes(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return std::vector<uint8_t>(d, d + ASN1_STRING_length(s));
}

std::optional<std::vector<uint8_t>> Digest(const X509_ALGOR* alg,
                                           const std::vector<uint8_t>& content) {
  if (alg == nullptr) return std::nullopt;
  const EVP_MD* md = EVP_get_digestbyobj(alg->algorithm);
  if (md == nullptr) return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(content.data(), content.size(), out, &length, md, nullptr) != 1) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  return std::vector<uint8_t>(out, out + length);
}

}  // namespace

std::optional<SignedMessage> SignedMessage::Parse(std::span<const uint8_t> der) {
  EnsureProviders();
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  thread_local RecentParses<SignedMessage> recent;
  if (const SignedMessage* known = recent.Find(der)) return *known;
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return std::nullopt;
  auto impl = std::make_shared<SignedMessageImpl>();
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* x = sk_X509_value(certs, i);
    if (X509_up_ref(x) == 1) impl->certificates.push_back(CertificateAccess::Make(X509Ptr(x)));
  }
  PKCS7* inner = p7->d.sign->contents;
  if (inner != nullptr && inner->type != nullptr) {
    if (PKCS7_type_is_data(inner)) {
      if (inner->d.data != nullptr) impl->content = Bytes(inner->d.data);
    } else if (inner->d.other != nullptr && inner->d.other->type == V_ASN1_OCTET_STRING) {
      impl->content = Bytes(inner->d.other->value.octet_string);
    }
  }
  impl->p7 = std::move(p7);
  SignedMessage message(std::move(impl));
  recent.Keep(der, message);
  return message;
}

std::optional<std::vector<uint8_t>> SignedMessage::Content() const { return impl_->content; }
const std::vector<Certificate>& SignedMessage::Certificates() const { return impl_->certificates; }

size_t SignedMessage::SignerCount() const {
  int n = sk_PKCS7_SIGNER_INFO_num(Signers(*impl_));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

SignerInfo SignedMessage::Signer(size_t index) const {
  SignerInfo out;
  PKCS7_SIGNER_INFO* si = SignerAt(*impl_, index);
  if (si == nullptr) return out;
  if (si->issuer_and_serial != nullptr) {
    out.issuerNameDer = ToDer(si->issuer_and_serial->issuer, i2d_X509_NAME);
    out.serialIntegerDer = ToDer(si->issuer_and_serial->serial, i2d_ASN1_INTEGER);
  }
  if (si->digest_alg != nullptr) {
    out.digestOid = OidText(si->digest_alg->algorithm);
    out.digestAlgorithmDer = ToDer(si->digest_alg, i2d_X509_ALGOR);
  }
  out.encryptedDigest = Bytes(si->enc_digest);
  out.hasSignedAttributes = sk_X509_ATTRIBUTE_num(si->auth_attr) > 0;
  return out;
}

std::optional<Certificate> SignedMessage::SignerCertificate(size_t index) const {
  PKCS7_SIGNER_INFO* si = SignerAt(*impl_, index);
  if (si == nullptr || si->issuer_and_serial == nullptr) return std::nullopt;
  for (const Certificate& c : impl_->certificates) {
    X509* x = CertificateAccess::Get(c);
    if (X509_NAME_cmp(X509_get_issuer_name(x), si->issuer_and_serial->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(x), si->issuer_and_serial->serial) == 0) {
      return c;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> SignedMessage::ComputedHash(size_t index) const {
  PKCS7_SIGNER_INFO* si = SignerAt(*impl_, index);
  if (si == nullptr || !impl_->content) return std::nullopt;
  return Digest(si->digest_alg, *impl_->content);
}

bool SignedMessage::VerifySigner(size_t index, const Certificate& certificate) const {
  PKCS7_SIGNER_INFO* si = SignerAt(*impl_, index);
  if (si == nullptr || si->digest_alg == nullptr || si->enc_digest == nullptr || !impl_->content) {
    return false;
  }
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  EVP_PKEY* key = X509_get0_pubkey(CertificateAccess::Get(certificate));
  if (md == nullptr || key == nullptr) {
    ClearOpenSslErrors();
    return false;
  }
  // Without signed attributes the signature covers the content itself; with
  // them it covers their DER (as a SET) and their message digest must match.
  std::vector<uint8_t> signedBytes;
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    ASN1_OCTET_STRING* digestAttr = PKCS7_digest_from_attributes(si->auth_attr);
    auto hash = Digest(si->digest_alg, *impl_->content);
    if (digestAttr == nullptr || !hash || Bytes(digestAttr) != *hash) {
      return false;
    }
    unsigned char* der = nullptr;
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0) {
      ClearOpenSslErrors();
      return false;
    }
    signedBytes.assign(der, der + n);
    OPENSSL_free(der);
  } else {
    signedBytes = *impl_->content;
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                             static_cast<size_t>(ASN1_STRING_length(si->enc_digest)),
                             signedBytes.data(), signedBytes.size()) == 1;
  ClearOpenSslErrors();
  return ok;
}

}  // namespace velumar::pki
