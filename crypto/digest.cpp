/*
 * Computes MD5 and SHA-1 through the platform digest code, with the text overloads viewing their
 * characters as bytes.
 */
#include "crypto/digest.h"

namespace velumar::crypto {
namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  // The length comes from the view, so embedded zero bytes are hashed and no terminator is needed.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Md5Value Md5Digest(std::span<const uint8_t> data) {
  Md5Value out;
  digest::Compute(digest::Algorithm::kMd5, data, out);
  return out;
}
Md5Value Md5Digest(std::string_view text) { return Md5Digest(Bytes(text)); }

Sha1Value Sha1Digest(std::span<const uint8_t> data) {
  Sha1Value out;
  digest::Compute(digest::Algorithm::kSha1, data, out);
  return out;
}
Sha1Value Sha1Digest(std::string_view text) { return Sha1Digest(Bytes(text)); }

void Md5Stream::Update(std::string_view text) { context_.Update(Bytes(text)); }
Md5Value Md5Stream::Finish() {
  Md5Value out;
  // Final runs on the stream's own context, not a copy, so Finish can't serve to take a running
  // digest midway.
  context_.Final(out);
  return out;
}

void Sha1Stream::Update(std::string_view text) { context_.Update(Bytes(text)); }
Sha1Value Sha1Stream::Finish() {
  Sha1Value out;
  context_.Final(out);
  return out;
}

}  // namespace velumar::crypto
