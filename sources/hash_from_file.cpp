/*
 * Fetches a document by POST and returns the base64 digest of its content, with every failure
 * reduced to an empty text.
 */
#include "sources/hash_from_file.h"

#include <optional>
#include <span>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "sources/http_client.h"

namespace velumar::sources {
namespace {

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string GetHashFromFile(const std::string& ansiPath, int32_t hashType) {
  if (!StartsWithNoCase(ansiPath, "http:") && !StartsWithNoCase(ansiPath, "https:")) return {};
  HttpClient client;
  if (!client.Post(ansiPath, {})) return {};
  // An error page is not the file.
  if (client.status() >= 400) return {};
  std::optional<HttpReply> reply = client.ReadAll();
  if (!reply) return {};
  // This is a view into reply, which must stay alive until the digest is taken. A reply made up of
  // line breaks alone passes ReadAll and is then hashed as zero bytes.
  std::span<const uint8_t> data = reply->bytes();
  while (!data.empty() && (data.front() == '\r' || data.front() == '\n')) data = data.subspan(1);
  switch (hashType) {
    case kHashSha1:
      return crypto::Base64Encode(crypto::Sha1Digest(data));
    case kHashMd5:
      return crypto::Base64Encode(crypto::Md5Digest(data));
    default:
      return {};
  }
}

}  // namespace velumar::sources
