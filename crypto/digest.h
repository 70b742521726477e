// MD5 (RFC 1321) and SHA-1 (FIPS 180-1), the standard algorithms, in one call
// or incrementally.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/digest.h"

namespace velumar::crypto {

using Md5Value = std::array<uint8_t, 16>;
using Sha1Value = std::array<uint8_t, 20>;

Md5Value Md5Digest(std::span<const uint8_t> data);
Md5Value Md5Digest(std::string_view text);
Sha1Value Sha1Digest(std::span<const uint8_t> data);
Sha1Value Sha1Digest(std::string_view text);

// Incremental forms: Update any number of times, then Finish once.
class Md5Stream {
 public:
  Md5Stream() : context_(digest::Algorithm::kMd5) {}
  void Update(std::span<const uint8_t> data) { context_.Update(data); }
  void Update(std::string_view text);
  Md5Value Finish();

 private:
  digest::Context context_;
};

class Sha1Stream {
 public:
  Sha1Stream() : context_(digest::Algorithm::kSha1) {}
  void Update(std::span<const uint8_t> data) { context_.Update(data); }
  void Update(std::string_view text);
  Sha1Value Finish();

 private:
  digest::Context context_;
};

}  // namespace velumar::crypto
