// ReadPkcs7Signature and the seal signature check over hostile messages.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/signing/signer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // signatures travel with a 16-bit length
  std::span<const uint8_t> message(data, size);
  velumar::crypto::Pkcs7Reading reading;
  velumar::crypto::ReadPkcs7Signature(message, reading);
  const uint8_t digest[20] = {};
  velumar::crypto::CheckSealSignature({message, true, true, digest, {}, {}});
  return 0;
}
