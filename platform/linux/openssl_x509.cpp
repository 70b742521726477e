/*
 * Wraps OpenSSL certificates and reads their fields out as plain values: names, serial, validity,
 * algorithms, key data and usage. A Certificate comes either from bytes, through FromDer and its
 * per-thread store of recent parses, or from an existing X509 object, through
 * CertificateAccess::Make. Both keep the object together with its DER, and the accessors compute
 * their answers from the object at each call. CertificatesOfPkcs7 uses Make to collect the
 * certificates of a PKCS#7 container.
 */
#include <openssl/asn1.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>

#include "platform/linux/openssl_common.h"
#include "platform/linux/recent_parses.h"

namespace velumar::pki {
namespace {

// The content of a DER TLV (after tag and length); empty when malformed.
std::vector<uint8_t> TlvContent(const std::vector<uint8_t>& tlv) {
  if (tlv.size() < 2) return {};
  size_t pos = 1;
  size_t len = tlv[pos++];
  if (len & 0x80) {
    // In the long form the low seven bits say how many length bytes follow: 82 01 2C has two and
    // gives 1 * 256 + 44 = 300. A count of 0 would be the indefinite form, which DER forbids, and
    // the limit of 4 keeps len within 32 bits.
    size_t count = len & 0x7F;
    if (count == 0 || count > 4 || pos + count > tlv.size()) return {};
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | tlv[pos++];
  }
  // pos is at most the size here, so the subtraction cannot wrap, whereas pos + len might on a
  // 32-bit size_t.
  if (len > tlv.size() - pos) return {};
  return std::vector<uint8_t>(tlv.begin() + static_cast<std::ptrdiff_t>(pos),
                              tlv.begin() + static_cast<std::ptrdiff_t>(pos + len));
}

// The types whose values are turned into UTF-8 text; values of other types are handed on in
// encoded form.
bool IsStringType(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
      return true;
    default:
      return false;
  }
}

// Rebuilds the nesting that OpenSSL flattens: entries of one relative name share a set number.
// Sets 0, 1, 1, 2 give three names, the second with two attributes.
std::vector<RelativeName> NameParts(const X509_NAME* name) {
  std::vector<RelativeName> out;
  int count = X509_NAME_entry_count(name);
  int lastSet = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    NameAttribute attr;
    attr.oid = OidText(X509_NAME_ENTRY_get_object(entry));
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    int type = ASN1_STRING_type(data);
    if (IsStringType(type)) {
      unsigned char* utf8 = nullptr;
      // Fails on malformed text, such as a BMPString with an odd number of bytes. The value then
      // goes down the encoded path below. On success the buffer is ours to free.
      int n = ASN1_STRING_to_UTF8(&utf8, data);
      if (n >= 0) {
        attr.value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
      } else {
        ClearOpenSslErrors();
        attr.isString = false;
      }
    } else {
      attr.isString = false;
    }
    if (!attr.isString) {
      ASN1_TYPE* any = ASN1_TYPE_new();
      // Copies the value under its own type, so the encoding keeps the original tag.
      if (any != nullptr && ASN1_TYPE_set1(any, type, data) == 1) {
        attr.encodedValue = ToDer(any, i2d_ASN1_TYPE);
      }
      ASN1_TYPE_free(any);
    }
    int set = X509_NAME_ENTRY_set(entry);
    if (out.empty() || set != lastSet) out.emplace_back();
    lastSet = set;
    out.back().push_back(std::move(attr));
  }
  return out;
}

int64_t ToSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check matters because ASN1_TIME_to_tm fills in the current time for null. An
  // unreadable time gives 0, the same as the start of 1970. The fields are in UTC, hence timegm
  // and not mktime, which would apply the local zone.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

Certificate CertificateAccess::Make(X509Ptr x509) {
  auto impl = std::make_shared<CertificateImpl>();
  // The encoding has to be made before x509 is moved from.
  impl->der = ToDer(x509.get(), i2d_X509);
  impl->x509 = std::move(x509);
  return Certificate(std::move(impl));
}

std::optional<Certificate> Certificate::FromDer(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  thread_local RecentParses<Certificate> recent;
  if (const Certificate* known = recent.Find(der)) return *known;
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  auto impl = std::make_shared<CertificateImpl>();
  // The decoder has moved p past the certificate, so bytes that follow it in the input are left
  // out. ParseSplit compares this size with the element it passed in.
  impl->der.assign(der.data(), p);
  impl->x509 = std::move(x509);
  Certificate certificate(std::move(impl));
  recent.Keep(der, certificate);
  return certificate;
}

const std::vector<uint8_t>& Certificate::Der() const { return impl_->der; }
std::vector<RelativeName> Certificate::Subject() const {
  return NameParts(X509_get_subject_name(impl_->x509.get()));
}
std::vector<RelativeName> Certificate::Issuer() const {
  return NameParts(X509_get_issuer_name(impl_->x509.get()));
}
std::vector<uint8_t> Certificate::IssuerNameDer() const {
  return ToDer(X509_get_issuer_name(impl_->x509.get()), i2d_X509_NAME);
}
std::vector<uint8_t> Certificate::SerialIntegerDer() const {
  return ToDer(X509_get0_serialNumber(impl_->x509.get()), i2d_ASN1_INTEGER);
}
// A positive serial with its top bit set keeps the leading zero byte of its DER: 02 02 00 C8 gives
// 00 C8.
std::vector<uint8_t> Certificate::SerialBigEndian() const { return TlvContent(SerialIntegerDer()); }
int64_t Certificate::NotBefore() const { return ToSeconds(X509_get0_notBefore(impl_->x509.get())); }
int64_t Certificate::NotAfter() const { return ToSeconds(X509_get0_notAfter(impl_->x509.get())); }
// The encoded number, which is one less than the usual name: a v3 certificate gives 2.
long Certificate::Version() const { return X509_get_version(impl_->x509.get()); }

std::string Certificate::SignatureAlgorithmOid() const {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, impl_->x509.get());
  const ASN1_OBJECT* obj = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return OidText(obj);
}

// Read from the algorithm identifier next to the key, so it does not depend on OpenSSL being able
// to decode the key itself.
std::string Certificate::PublicKeyAlgorithmOid() const {
  ASN1_OBJECT* obj = nullptr;
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(impl_->x509.get());
  if (pub == nullptr || X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, pub) != 1) {
    return {};
  }
  return OidText(obj);
}

// The content of the key's BIT STRING without its count of unused bits; for RSA this is the DER of
// modulus and exponent.
std::vector<uint8_t> Certificate::PublicKeyBits() const {
  const unsigned char* bits = nullptr;
  int len = 0;
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(impl_->x509.get());
  if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub) != 1 ||
      len <= 0) {
    return {};
  }
  return std::vector<uint8_t>(bits, bits + len);
}

size_t Certificate::ModulusBytes() const {
  EVP_PKEY* key = X509_get0_pubkey(impl_->x509.get());
  if (key == nullptr) {
    ClearOpenSslErrors();
    return 0;
  }
  // Only for RSA is the size reported the length of the modulus, for example 256 for 2048 bits.
  // For an elliptic curve key it would be the largest signature size, so other types give 0.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
  int n = EVP_PKEY_get_size(key);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// No value means that the extension is absent, which differs from one with no bits set.
// X509_get_key_usage alone would report an absent extension as all bits set.
std::optional<uint32_t> Certificate::KeyUsage() const {
  X509* x = impl_->x509.get();
  // X509_get_extension_flags caches the extensions; its const-ness is the library's.
  if ((X509_get_extension_flags(x) & EXFLAG_KUSAGE) == 0) return std::nullopt;
  return X509_get_key_usage(x);
}

bool Certificate::SamePublicKey(const Certificate& other) const {
  EVP_PKEY* a = X509_get0_pubkey(impl_->x509.get());
  EVP_PKEY* b = X509_get0_pubkey(other.impl_->x509.get());
  // EVP_PKEY_eq also returns negative values, for different or unsupported key types, so the
  // result must be compared with 1.
  bool same = a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1;
  ClearOpenSslErrors();
  return same;
}

bool Certificate::SameIssuerAndSerial(const Certificate& other) const {
  return X509_issuer_and_serial_cmp(impl_->x509.get(), other.impl_->x509.get()) == 0;
}

// Decodes the container whole and also takes the signed-and-enveloped type. Malformed input and a
// container without certificates both give an empty list.
std::vector<Certificate> CertificatesOfPkcs7(std::span<const uint8_t> der) {
  std::vector<Certificate> out;
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return out;
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) {
    ClearOpenSslErrors();
    return out;
  }
  STACK_OF(X509)* certs = nullptr;
  if (PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr) {
    certs = p7->d.sign->cert;
  } else if (PKCS7_type_is_signedAndEnveloped(p7.get()) && p7->d.signed_and_enveloped != nullptr) {
    certs = p7->d.signed_and_enveloped->cert;
  }
  // The count of a null stack is -1, so the loop does not run for other types.
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* x = sk_X509_value(certs, i);
    if (X509_up_ref(x) == 1) out.push_back(CertificateAccess::Make(X509Ptr(x)));
  }
  return out;
}

}  // namespace velumar::pki
