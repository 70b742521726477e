// Base64 decoding of arbitrary text: never reads past the text, the count
// equals the predicted size, and text made from the decoded bytes decodes back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = velumar::crypto::Base64Decode(text);
  if (bytes.size() != velumar::crypto::Base64DecodedSize(text)) std::abort();
  if (velumar::crypto::Base64Decode(velumar::crypto::Base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
