// The seal object a token may carry: a chain of public data objects labelled
// "TALVIN", each at most 20000 bytes, the first with the application "SEAL1"
// and every further link with one more "E" ("SEAL1E", "SEAL1EE", ...). A link
// of exactly 20000 bytes means another follows.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velumar::crypto::token {

inline constexpr size_t kSealLinkBytes = 20000;
inline constexpr const char kSealLabel[] = "TALVIN";
inline constexpr const char kSealApplication[] = "SEAL1";

// One data object as the chain reader sees it.
struct DataObject {
  std::vector<uint8_t> label;
  std::vector<uint8_t> application;
  std::vector<uint8_t> value;
};

// Where the chain is read from: the token's data objects in the module's
// order. Next gives nothing at the end; `readFailed` set when an object's
// attributes could not be read (the search stops then).
class DataObjectSource {
 public:
  virtual ~DataObjectSource() = default;
  virtual std::optional<DataObject> Next(bool& readFailed) = 0;
};

// Joins the chain from the objects in whatever order they come: an object
// is a link when its label is a prefix of "TALVIN" (an empty label too) and
// its application is "SEAL1" followed only by "E"s; the first object of each
// link counts. No first link: nothing (the caller's "no seal"). A missing
// link ends the chain; so does `maxBytes`.
std::optional<std::vector<uint8_t>> ReadSealChain(DataObjectSource& source, size_t maxBytes);

// The links that write `seal` as a chain (used by velumar-token put-seal).
std::vector<DataObject> SealChainLinks(std::span<const uint8_t> seal);

}  // namespace velumar::crypto::token
