// Text store data: one text record per seal, joined without separators.
//
//   VelumarDataBegin::cert_id:S;seal_x:D;seal_y:D;user_id:S;oriData_sha1:B;signRes:B;
//   [cert_content:B;][seal_id:S;][seal_data:B;][seal_ink:B;]seal_name:S;seal_position:S;
//   ::VelumarDataEnd;
//
// (S text, D decimal, B base64.) "seal_ink:" carries a handwritten seal's
// canvas: the data part of its binary record (width, height, ink). Values are not escaped, so a value holding
// ";" or a field tag cannot be carried; every search for a field is bounded
// to its own record.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/seal_record.h"

namespace velumar::control::store {

inline constexpr std::string_view kTextRecordBegin = "VelumarDataBegin::";
inline constexpr std::string_view kTextRecordEndMarker = ";::VelumarDataEnd";
inline constexpr std::string_view kTextRecordClose = "::VelumarDataEnd;";
// Longest value a text record's fixed fields take; longer values are ignored.
inline constexpr size_t kTextValueBytes = 63;

// True when `text` begins with "VelumarDataBegin::" in any case.
bool IsTextRecord(std::string_view text);

// One record found in text store data.
struct TextRecordSlice {
  // From "VelumarDataBegin::" up to and including the ";" that begins
  // ";::VelumarDataEnd".
  std::string_view record;
  // "seal_name:" of this record, when present and at most 63 bytes.
  std::optional<std::string> name;
  // "seal_position:" of this record when at most 63 bytes, else empty.
  std::string anchorId;
};

// The records of text store data in order. The first record starts at the
// beginning of the text; each further one at the next "VelumarDataBegin::"
// after the previous end marker. A record without an end marker ends the list.
std::vector<TextRecordSlice> SplitTextStoreData(std::string_view text);

// Reads one text record (as SplitTextStoreData gives it, or any text that
// starts with the begin marker) field by field; malformed values are skipped.
// `now` becomes sealTime and placeTime. Certificate names are not derived here.
SealRecord ParseTextRecord(std::string_view record, time_t now);

// The raw value after the first `tag` (e.g. "user_id:") of one record, up to
// the next ";"; nothing when the tag or the ";" is missing.
std::optional<std::string_view> TextField(std::string_view record, std::string_view tag);

// The text a record carries for one seal, or nothing when the seal has none
// (a seal without canvas that lacks its seal data, or its seal id unless the
// seal was kept undecoded).
std::optional<std::string> WriteTextRecordBody(const SealRecord& record);
// The body followed by "seal_name:%s;seal_position:%s;::VelumarDataEnd;".
std::string CloseTextRecord(std::string_view body, std::string_view name,
                            std::string_view anchorId);

// True when a value can be written into a text record and read back the
// same: at most 63 bytes, no ";" and no field tag.
bool IsTextRecordValue(std::string_view value);

enum class TextWrite {
  kWritten,   // `out` holds the record and it reads back as written
  kNoRecord,  // the seal has no text record
  kCleared,   // written, but values that could not be carried were left empty
};

// Writes the whole record of one seal and checks that it reads back the same.
// A text value that cannot be carried (see IsTextRecordValue) is written
// empty instead of corrupting the fields after it; `cleared`, when given,
// receives the names of those fields.
TextWrite WriteTextRecord(const SealRecord& record, const std::string& name,
                          const std::string& anchorId, std::string& out,
                          std::vector<std::string>* cleared = nullptr);

// The GetStoreDataEx name-list rule: `name` is in `list` when the list equals
// it, contains ";name;", starts with "name;" or ends with ";name".
bool NameInList(std::string_view list, std::string_view name);

}  // namespace velumar::control::store
