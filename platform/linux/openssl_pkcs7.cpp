/*
 * Parses PKCS#7 signed messages and answers questions about their signers, certificates, hashes
 * and signatures. SignedMessage::Parse first looks in a per-thread store of recent parses, then
 * tries ParseSplit, which takes the certificates out and decodes them one by one, and falls back
 * to decoding the message whole. Both routes fill the same SignedMessageImpl, on which the other
 * methods work. A caller typically takes an index below SignerCount, finds the certificate with
 * SignerCertificate and passes it to VerifySigner.
 */
#include <openssl/objects.h>

#include <algorithm>
#include <climits>

#include "platform/linux/openssl_common.h"
#include "platform/linux/recent_parses.h"

namespace velumar::pki {

// Parse stores p7 only after checking that it is signed data with a non-null d.sign, and Signers
// relies on that. After a split parse p7 holds no certificates, so they must be read from the
// vector and not from p7. A content without a value means the message carries none (a detached
// signature), which differs from a content of zero bytes.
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
  // The count is -1 for a null stack. Without the clamp to 0 the cast would turn it into a huge
  // number and let any index through.
  if (index >= static_cast<size_t>(std::max(0, sk_PKCS7_SIGNER_INFO_num(signers)))) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(index));
}

std::vector<uint8_t> Bytes(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return std::vector<uint8_t>(d, d + ASN1_STRING_length(s));
}

// Hashes the content with the algorithm a signer names. Gives nothing when the algorithm is absent
// or OpenSSL knows no digest for it.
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

// One DER element as OpenSSL's header reader sees it: definite length only,
// its content inside the bytes given.
struct DerElement {
  int tag = 0;
  int xclass = 0;
  bool constructed = false;
  std::span<const uint8_t> content;
  std::span<const uint8_t> whole;
};

// Reads the element at the front of the bytes and ignores what follows it, so callers step through
// a list by the size of whole. For 30 03 02 01 05 the header takes 2 bytes, content is the last 3
// and whole is all 5. The spans point into the input, which must outlive them.
std::optional<DerElement> ReadElement(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  const unsigned char* p = bytes.data();
  long length = 0;
  DerElement e;
  int flags = ASN1_get_object(&p, &length, &e.tag, &e.xclass, static_cast<long>(bytes.size()));
  // High bit: a bad or overlong header; low bit: indefinite length (BER).
  if ((flags & 0x80) != 0 || (flags & 0x01) != 0 || length < 0) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  size_t header = static_cast<size_t>(p - bytes.data());
  // The subtraction is safe from wrapping because header was compared first; adding the two
  // lengths would need a check of its own.
  if (header > bytes.size() || static_cast<size_t>(length) > bytes.size() - header) {
    return std::nullopt;
  }
  e.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
  e.content = bytes.subspan(header, static_cast<size_t>(length));
  e.whole = bytes.first(header + static_cast<size_t>(length));
  return e;
}

bool IsUniversalSequence(const DerElement& e) {
  return e.xclass == V_ASN1_UNIVERSAL && e.tag == V_ASN1_SEQUENCE && e.constructed;
}

bool IsContextZero(const DerElement& e) {
  return e.xclass == V_ASN1_CONTEXT_SPECIFIC && e.tag == 0 && e.constructed;
}

void PutHeader(std::vector<uint8_t>& out, bool constructed, size_t length, int tag, int xclass) {
  size_t at = out.size();
  // ASN1_object_size for length 0 counts one length byte, giving 2 for a low tag; the 8 extra
  // bytes leave room for a longer length field. A SEQUENCE of 300 bytes gets 30 82 01 2C: 10 bytes
  // are reserved, 4 written, and the last resize cuts the rest.
  out.resize(at + static_cast<size_t>(ASN1_object_size(constructed ? 1 : 0, 0, tag)) + 8);
  unsigned char* p = out.data() + at;
  ASN1_put_object(&p, constructed ? 1 : 0, static_cast<int>(length), tag, xclass);
  out.resize(static_cast<size_t>(p - out.data()));
}

// A signed message whose certificates are parsed on their own, each through
// the thread's recent certificates. Every signature of one signer carries
// the same certificate, and with OpenSSL 3.0 decoding its public key costs
// several times the signature check: the message without its certificates is
// parsed here, and each certificate once. Nothing when the message is not
// plain DER of that shape; the caller then parses it whole, as before.
struct SplitMessage {
  Pkcs7Ptr p7;
  std::vector<Certificate> certificates;
};

std::optional<SplitMessage> ParseSplit(std::span<const uint8_t> der) {
  // Lengths are re-encoded through OpenSSL's int-sized header writer.
  if (der.size() > static_cast<size_t>(INT_MAX / 2)) return std::nullopt;
  static constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                               0xF7, 0x0D, 0x01, 0x07, 0x02};
  // ContentInfo { contentType, [0] EXPLICIT SignedData }
  auto outer = ReadElement(der);
  if (!outer || !IsUniversalSequence(*outer)) return std::nullopt;
  auto type = ReadElement(outer->content);
  // Compares the whole element, tag and length included, so no separate check of the tag is
  // needed.
  if (!type || !std::equal(type->whole.begin(), type->whole.end(), std::begin(kSignedDataOid),
                           std::end(kSignedDataOid))) {
    return std::nullopt;
  }
  std::span<const uint8_t> rest = outer->content.subspan(type->whole.size());
  auto explicitTag = ReadElement(rest);
  // The element must fill the rest exactly, since bytes after it would be lost in the rebuilt
  // message. The same holds for signedData below.
  if (!explicitTag || !IsContextZero(*explicitTag) || explicitTag->whole.size() != rest.size()) {
    return std::nullopt;
  }
  auto signedData = ReadElement(explicitTag->content);
  if (!signedData || !IsUniversalSequence(*signedData) ||
      signedData->whole.size() != explicitTag->content.size()) {
    return std::nullopt;
  }
  // SignedData { version, digestAlgorithms, contentInfo, [0] certificates, ... }
  std::span<const uint8_t> fields = signedData->content;
  size_t offset = 0;
  // Steps over the three fields in front of the certificates. Afterwards offset is their total
  // size, which also marks where the rebuilt copy is cut.
  for (int i = 0; i < 3; ++i) {
    auto field = ReadElement(fields.subspan(offset));
    if (!field) return std::nullopt;
    offset += field->whole.size();
  }
  auto certs = ReadElement(fields.subspan(offset));
  // The certificates field is optional. Without it there is nothing to split, and the whole parse
  // handles the message.
  if (!certs || !IsContextZero(*certs)) return std::nullopt;

  SplitMessage split;
  for (std::span<const uint8_t> list = certs->content; !list.empty();) {
    auto cert = ReadElement(list);
    if (!cert || !IsUniversalSequence(*cert)) return std::nullopt;
    std::optional<Certificate> parsed = Certificate::FromDer(cert->whole);
    // Der holds the bytes the decoder consumed, so a different size means that the element was not
    // exactly one certificate.
    if (!parsed || parsed->Der().size() != cert->whole.size()) return std::nullopt;
    split.certificates.push_back(std::move(*parsed));
    list = list.subspan(cert->whole.size());
  }

  std::span<const uint8_t> before = fields.first(offset);
  std::span<const uint8_t> after = fields.subspan(offset + certs->whole.size());
  // Each header needs the size of what it encloses, so sizes are worked out from the inside. With
  // 240 bytes of remaining fields the SEQUENCE takes 243 (3-byte header) and the [0] wrapper 246;
  // with the 11-byte type the outer length is 257.
  size_t signedLength = before.size() + after.size();
  size_t signedBytes = static_cast<size_t>(ASN1_object_size(1, static_cast<int>(signedLength),
                                                            V_ASN1_SEQUENCE));
  size_t explicitBytes =
      static_cast<size_t>(ASN1_object_size(1, static_cast<int>(signedBytes), 0));
  // The message again, without its certificates field. Signatures cover the content or the signed
  // attributes, not this field, so they still verify. The headers are written from the outside in,
  // with the lengths computed above.
  std::vector<uint8_t> bare;
  PutHeader(bare, true, type->whole.size() + explicitBytes, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  bare.insert(bare.end(), type->whole.begin(), type->whole.end());
  PutHeader(bare, true, signedBytes, 0, V_ASN1_CONTEXT_SPECIFIC);
  PutHeader(bare, true, signedLength, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  bare.insert(bare.end(), before.begin(), before.end());
  bare.insert(bare.end(), after.begin(), after.end());
  const unsigned char* p = bare.data();
  split.p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(bare.size())));
  // The decoder must have used up the rebuilt bytes; stopping early means that the structure is
  // not the one assumed here.
  if (!split.p7 || p != bare.data() + bare.size()) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  return split;
}

}  // namespace

std::optional<SignedMessage> SignedMessage::Parse(std::span<const uint8_t> der) {
  EnsureProviders();
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  // One store for each thread, so no lock is needed. Only successful parses are kept; bytes that
  // fail are parsed again the next time.
  thread_local RecentParses<SignedMessage> recent;
  if (const SignedMessage* known = recent.Find(der)) return *known;
  auto impl = std::make_shared<SignedMessageImpl>();
  Pkcs7Ptr p7;
  if (std::optional<SplitMessage> split = ParseSplit(der)) {
    p7 = std::move(split->p7);
    impl->certificates = std::move(split->certificates);
  } else {
    const unsigned char* p = der.data();
    p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7) {
      ClearOpenSslErrors();
      return std::nullopt;
    }
    if (PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr) {
      STACK_OF(X509)* certs = p7->d.sign->cert;
      for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* x = sk_X509_value(certs, i);
        // The stack inside p7 keeps its own reference, so the certificate needs another before
        // X509Ptr may own it. Otherwise it would be freed twice.
        if (X509_up_ref(x) == 1) impl->certificates.push_back(CertificateAccess::Make(X509Ptr(x)));
      }
    }
  }
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return std::nullopt;
  PKCS7* inner = p7->d.sign->contents;
  // Ordinary data is held as an OCTET STRING. Other content types, such as the info of a
  // time-stamp token, arrive as a generic value and are taken when that is an OCTET STRING. In
  // both cases the bytes exclude tag and length, as the digest requires. Anything else leaves
  // content without a value.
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
  // An index out of range gives a default SignerInfo and no error, so callers should compare with
  // SignerCount first.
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
  // A missing attribute stack counts as -1, which reads as false here.
  out.hasSignedAttributes = sk_X509_ATTRIBUTE_num(si->auth_attr) > 0;
  return out;
}

// Looks among the message's own certificates for the one with the signer's issuer and serial
// number; both are needed, as a serial is unique only within its issuer. X509_NAME_cmp compares
// canonical forms, so names that differ in letter case can still match. No signature is checked.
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

// The hash of the content itself, even for a signer with signed attributes, where the signature
// covers the attributes. Nothing for a detached message.
std::optional<std::vector<uint8_t>> SignedMessage::ComputedHash(size_t index) const {
  PKCS7_SIGNER_INFO* si = SignerAt(*impl_, index);
  if (si == nullptr || !impl_->content) return std::nullopt;
  return Digest(si->digest_alg, *impl_->content);
}

// Uses the key of the certificate as given, without comparing issuer and serial; SignerCertificate
// does that matching. Detached messages give false, since there is no content to hash.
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
    // With attributes present the signature does not touch the content directly. This comparison
    // is what ties the two together: without it, changed content would still verify.
    if (digestAttr == nullptr || !hash || Bytes(digestAttr) != *hash) {
      return false;
    }
    unsigned char* der = nullptr;
    // In the message the attributes are tagged [0], but the signature is made over them with a SET
    // tag. PKCS7_ATTR_VERIFY writes that tag and keeps the order received, since sorting could
    // change the signed bytes. OpenSSL allocates the buffer because der is null.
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
  // EVP_DigestVerify hashes signedBytes with md itself, so it must be given the full bytes and not
  // a digest. Results other than 1 cover both a mismatch and an error, and both give false.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                             static_cast<size_t>(ASN1_STRING_length(si->enc_digest)),
                             signedBytes.data(), signedBytes.size()) == 1;
  // A mismatch can leave entries in the thread's error queue, where they would stay for later code
  // to find.
  ClearOpenSslErrors();
  return ok;
}

}  // namespace velumar::pki
