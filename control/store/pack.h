// Text store data turned into binary page store data, for seal servers that
// keep the compact form. Every text field the binary form carries is kept;
// the binary form has no place for the key serial ("cert_id", which a reader
// takes from the certificate) nor for the seal id of a seal whose data is
// included (a reader takes it from the seal data), and carries no times, so
// the caller gives them.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::control::store {

struct PackOptions {
  time_t sealTime = 0;
  time_t placeTime = 0;
  // Protected form fields every record carries (ANSI names, each at most 63
  // bytes); the text form has no place for them.
  std::vector<std::string> fieldList;
  // The key multiplier of each record (1..67); unset: random.
  std::function<uint8_t()> multiplier;
};

// The binary page data (not yet base64) of the text store data, or false
// with a message naming the record and the reason: a record without name, a
// name used twice, a value longer than 63 bytes, a signature the binary form
// would read differently, or a record the binary form cannot hold.
bool PackTextStoreData(std::string_view text, const PackOptions& options,
                       std::vector<uint8_t>& page, std::string& error);

}  // namespace velumar::control::store
