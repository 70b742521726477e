// The DER encoding of the system's PKCS#7 signed message: ContentInfo of type
// signedData (version 1) with one digest algorithm (SHA-1), the content of
// type data embedded, the signer's certificate as the only certificate, no
// CRLs, and one SignerInfo (version 1, issuer and serial, SHA-1, rsaEncryption,
// no signed or unsigned attributes, the RSA signature over the content).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velumar::crypto {

struct SignedDataLayout {
  std::span<const uint8_t> certificateDer;
  std::span<const uint8_t> issuerNameDer;     // the certificate's issuer Name
  std::span<const uint8_t> serialIntegerDer;  // the certificate's serial INTEGER
};

// The exact length of the message for a content and signature of these sizes.
size_t SignedDataLength(const SignedDataLayout& layout, size_t contentLength,
                        size_t signatureLength);

// The message; `signature` most significant byte first.
std::vector<uint8_t> EncodeSignedData(const SignedDataLayout& layout,
                                      std::span<const uint8_t> content,
                                      std::span<const uint8_t> signature);

}  // namespace velumar::crypto
