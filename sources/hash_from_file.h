// The digest of a file that a web server hands out, for page script that
// wants to check a document before it is sealed.
#pragma once
#include <cstdint>
#include <string>

namespace velumar::sources {

inline constexpr int32_t kHashSha1 = 0;
inline constexpr int32_t kHashMd5 = 1;

// POSTs an empty form to `ansiPath` (an "http:" or "https:" URL, any case) and
// returns the base64 text of the digest of the reply, leading CR and LF bytes
// skipped: SHA-1 for kHashSha1 (28 characters), MD5 for kHashMd5 (24). Any
// other path or type, a failed exchange, an HTTP status of 400 or more and an
// empty reply give the empty text.
std::string GetHashFromFile(const std::string& ansiPath, int32_t hashType);

}  // namespace velumar::sources
