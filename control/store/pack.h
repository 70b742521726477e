// Text store data turned into binary page store data, for seal servers that
// keep the compact form. Every text field the binary form carries is kept;
// the binary form has no place for the key serial ("cert_id", which a reader
// takes from the certificate) nor for the seal id of a seal whose data is
// included (a reader takes it from the seal data), and carries no times, so
// the caller gives them.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::control::store {

// What one seal's record carries beyond its text record.
struct SealPackOptions {
  bool picture = false;  // isImageSeal
  bool positionLocked = false;
  std::optional<int32_t> sequenceNo;
  std::optional<std::vector<std::string>> fieldList;        // replaces PackOptions::fieldList
  std::optional<std::array<uint8_t, 16>> deletePwdDigest;   // MD5
  std::optional<std::array<uint8_t, 20>> protectPwdDigest;  // SHA-1
  std::optional<std::array<uint8_t, 16>> posLockPwdDigest;  // MD5
};

struct PackOptions {
  time_t sealTime = 0;
  time_t placeTime = 0;
  // Protected form fields every record carries (ANSI names, each at most 63
  // bytes); the text form has no place for them.
  std::vector<std::string> fieldList;
  // Per-seal options by seal name (ANSI); a name that matches no record is refused.
  std::map<std::string, SealPackOptions> seals;
  // The key multiplier of each record (1..67); unset: random.
  std::function<uint8_t()> multiplier;
};

// The binary page data (not yet base64) of the text store data, or false
// with a message naming the record and the reason: a record without name, a
// name used twice, per-seal options for a name no record has, a value longer than 63 bytes, a
// signature the binary form would read differently, or a record the binary form cannot hold.
bool PackTextStoreData(std::string_view text, const PackOptions& options,
                       std::vector<uint8_t>& page, std::string& error);

}  // namespace velumar::control::store
