// DecodeCertificate over hostile bytes: PEM text, DER certificates and PKCS#7
// bundles; whatever decodes is also described in text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/certstore/cert_names.h"
#include "crypto/certstore/decode_certificate.h"
#include "crypto/signing/signer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // certificates travel with a 16-bit length
  std::span<const uint8_t> bytes(data, size);
  static velumar::text::AnsiCodec ansi(936);
  if (auto certificate = velumar::crypto::DecodeCertificate(bytes)) {
    velumar::crypto::DescribeCertificate(*certificate, ansi);
    certificate->PublicKeyBits();
    const uint8_t digest[20] = {};
    const uint8_t signature[4] = {1, 2, 3, 4};
    velumar::crypto::VerifyPlainSignature(digest, signature, bytes);
  }
  return 0;
}
