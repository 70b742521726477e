/*
 * Writes a nested DER structure front to back in one pass. DER puts each length before its
 * content, so Compute first works out the sizes from the inside outwards, and EncodeSignedData
 * then emits headers and bytes with them. SignedDataLength stops after the first step and needs
 * only the signature's size. An element added to or removed from the output must be changed in
 * Compute too, or the enclosing lengths no longer match.
 */
#include "crypto/signing/pkcs7_encode.h"

namespace velumar::crypto {
namespace {

// 1.2.840.113549.1.7.2 signedData, 1.2.840.113549.1.7.1 data,
// 1.3.14.3.2.26 SHA-1, 1.2.840.113549.1.1.1 rsaEncryption.
constexpr uint8_t kOidSignedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr uint8_t kSha1Algorithm[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                      0x03, 0x02, 0x1A, 0x05, 0x00};
constexpr uint8_t kRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                     0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};

// Counts the tag byte and the length bytes. From 0x80 on, a count byte precedes the length's
// significant bytes: 300 (0x012C) has two of them, so its header takes 4 bytes.
size_t HeaderLength(size_t contentLength) {
  if (contentLength < 0x80) return 2;
  size_t n = 0;
  for (size_t v = contentLength; v != 0; v >>= 8) ++n;
  return 2 + n;
}

size_t Tlv(size_t contentLength) { return HeaderLength(contentLength) + contentLength; }

void PutHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  size_t n = 0;
  for (size_t v = length; v != 0; v >>= 8) ++n;
  // A length of 300 is written as 82 01 2C: the number of length bytes with the top bit set, then
  // those bytes, most significant first.
  out.push_back(static_cast<uint8_t>(0x80 | n));
  for (size_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

void Put(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

struct Sizes {
  size_t issuerAndSerial, signerInfo, signerInfos, certificates, contentInfo, digestAlgorithms,
      signedData, explicitSignedData, total, contentOctets, explicitContent;
};

Sizes Compute(const SignedDataLayout& l, size_t contentLength, size_t signatureLength) {
  // explicitContent and total count a whole element with its header; the other fields are the
  // content lengths that headers in EncodeSignedData carry.
  Sizes s{};
  s.issuerAndSerial = l.issuerNameDer.size() + l.serialIntegerDer.size();
  s.signerInfo = sizeof kVersion1 + Tlv(s.issuerAndSerial) + sizeof kSha1Algorithm +
                 sizeof kRsaAlgorithm + Tlv(signatureLength);
  s.signerInfos = Tlv(s.signerInfo);
  s.certificates = l.certificateDer.size();
  s.contentOctets = Tlv(contentLength);
  s.explicitContent = Tlv(s.contentOctets);
  s.contentInfo = sizeof kOidData + s.explicitContent;
  s.digestAlgorithms = sizeof kSha1Algorithm;
  s.signedData = sizeof kVersion1 + Tlv(s.digestAlgorithms) + Tlv(s.contentInfo) +
                 Tlv(s.certificates) + Tlv(s.signerInfos);
  s.explicitSignedData = Tlv(s.signedData);
  s.total = Tlv(sizeof kOidSignedData + Tlv(s.explicitSignedData));
  return s;
}

}  // namespace

size_t SignedDataLength(const SignedDataLayout& layout, size_t contentLength,
                        size_t signatureLength) {
  return Compute(layout, contentLength, signatureLength).total;
}

std::vector<uint8_t> EncodeSignedData(const SignedDataLayout& layout,
                                      std::span<const uint8_t> content,
                                      std::span<const uint8_t> signature) {
  Sizes s = Compute(layout, content.size(), signature.size());
  std::vector<uint8_t> out;
  out.reserve(s.total);
  PutHeader(out, 0x30, sizeof kOidSignedData + Tlv(s.explicitSignedData));
  Put(out, kOidSignedData);
  PutHeader(out, 0xA0, Tlv(s.signedData));
  PutHeader(out, 0x30, s.signedData);
  Put(out, kVersion1);
  PutHeader(out, 0x31, s.digestAlgorithms);
  Put(out, kSha1Algorithm);
  PutHeader(out, 0x30, s.contentInfo);
  Put(out, kOidData);
  PutHeader(out, 0xA0, s.contentOctets);
  PutHeader(out, 0x04, content.size());
  Put(out, content);
  // This tag stands in place of the SET tag of the certificate list, so the certificate follows
  // directly without a header of its own here.
  PutHeader(out, 0xA0, s.certificates);
  Put(out, layout.certificateDer);
  PutHeader(out, 0x31, s.signerInfos);
  PutHeader(out, 0x30, s.signerInfo);
  Put(out, kVersion1);
  PutHeader(out, 0x30, s.issuerAndSerial);
  // Issuer and serial are copied as they stand, so both must already be complete DER elements with
  // tag and length.
  Put(out, layout.issuerNameDer);
  Put(out, layout.serialIntegerDer);
  Put(out, kSha1Algorithm);
  Put(out, kRsaAlgorithm);
  PutHeader(out, 0x04, signature.size());
  Put(out, signature);
  return out;
}

}  // namespace velumar::crypto
