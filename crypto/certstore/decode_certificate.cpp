/*
 * Finds a certificate in bytes of three possible forms. PEM text is first reduced to its base64
 * body and decoded, after which it takes the same path as binary input: a check of the first byte,
 * then a plain certificate, then a PKCS#7 bundle.
 */
#include "crypto/certstore/decode_certificate.h"

#include <string>
#include <string_view>

#include "crypto/base64.h"

namespace velumar::crypto {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";

// The base64 body of a PEM block: after the first line feed, up to the next
// "-----" (which must be there), line ends removed.
std::optional<std::string> PemBody(std::string_view text) {
  size_t start = text.find('\n');
  if (start == std::string_view::npos) return std::nullopt;
  ++start;
  // Searching from `start` passes over the dashes of the BEGIN line.
  size_t end = text.find("-----", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string body;
  body.reserve(end - start);
  for (char c : text.substr(start, end - start)) {
    if (c != '\r' && c != '\n') body += c;
  }
  return body;
}

}  // namespace

std::optional<pki::Certificate> DecodeCertificate(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<uint8_t> decoded;
  if (text.substr(0, kPemBegin.size()) == kPemBegin) {
    std::optional<std::string> body = PemBody(text);
    if (!body) return std::nullopt;
    decoded = Base64Decode(*body);
    // `bytes` now points into `decoded`, which is declared outside this block so that it outlives
    // the parsing below.
    bytes = decoded;
  }
  // 0x30 is the DER SEQUENCE tag that opens both forms. Base64Decode never reports an error, so
  // text that decodes to something else is turned away here or by the parsers.
  if (bytes.empty() || bytes[0] != 0x30) return std::nullopt;
  if (auto certificate = pki::Certificate::FromDer(bytes)) return certificate;
  std::vector<pki::Certificate> bundle = pki::CertificatesOfPkcs7(bytes);
  if (bundle.empty()) return std::nullopt;
  return bundle.front();
}

}  // namespace velumar::crypto
