/*
 * Reads and writes text store data. Reading splits the text at the end markers and then searches
 * each slice for its tags, so the order of fields matters little but a tag inside a value would
 * mislead it. Writing therefore empties text values that could do so, builds the body, closes it
 * with name and anchor, and parses the result again; the record is handed out only when the fields
 * compared come back equal.
 */
#include "control/store/text_record.h"

#include <strings.h>

#include <array>
#include <climits>
#include <cstdio>

#include "control/store/canvas_part.h"
#include "crypto/base64.h"

namespace velumar::control::store {

namespace {

constexpr size_t kDigestBase64Chars = 28;
constexpr size_t kDigestBytes = 20;
// A raw signature is at most this long; a longer one is a PKCS#7 message.
constexpr size_t kRawSignatureMaxBytes = 256;
constexpr std::string_view kSealMarker = "LAES";

// IsTextRecordValue refuses values that contain one of these, so a field added to the format needs
// its tag here too. Otherwise a user_id holding that tag could be found before the real field.
constexpr std::array<std::string_view, 14> kTags = {
    "VelumarDataBegin::", "::VelumarDataEnd", "cert_id:",     "seal_x:",
    "seal_y:",            "user_id:",         "oriData_sha1:", "signRes:",
    "cert_content:",      "seal_id:",         "seal_data:",    "seal_ink:",
    "seal_name:",         "seal_position:"};

// The value after the first occurrence of `tag` in `record`, up to the next
// ";" (exclusive). Nothing when the tag is absent or no ";" follows.
std::optional<std::string_view> FieldValue(std::string_view record, std::string_view tag) {
  size_t at = record.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + tag.size();
  size_t end = record.find(';', start);
  if (end == std::string_view::npos) return std::nullopt;
  return record.substr(start, end - start);
}

// A fixed text field: taken only when at most 63 bytes.
std::optional<std::string> FixedText(std::string_view record, std::string_view tag) {
  auto v = FieldValue(record, tag);
  if (!v || v->size() > kTextValueBytes) return std::nullopt;
  return std::string(*v);
}

// A decimal as C's atoi reads it (blanks, a sign, leading digits); a value
// outside 32 bits reads as 0.
int32_t LeadingDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most is taken: "-12px" gives -12, while "+-5" gives 0 because no digit follows the
  // first sign.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops before the 64-bit sum can overflow. One more than INT32_MAX is let through for the
    // sake of -2147483648; the same digits without a minus are turned to 0 by the check after the
    // loop.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string_view> TextField(std::string_view record, std::string_view tag) {
  return FieldValue(record, tag);
}

// The length is checked first because the view need not end in a null byte. Case is ignored here,
// whereas SplitTextStoreData looks for later records in exact case.
bool IsTextRecord(std::string_view text) {
  return text.size() >= kTextRecordBegin.size() &&
         strncasecmp(text.data(), kTextRecordBegin.data(), kTextRecordBegin.size()) == 0;
}

std::vector<TextRecordSlice> SplitTextStoreData(std::string_view text) {
  std::vector<TextRecordSlice> out;
  size_t start = 0;
  size_t marker = text.find(kTextRecordEndMarker);
  while (marker != std::string_view::npos) {
    TextRecordSlice slice;
    // The slice keeps the ";" that opens the end marker, since FieldValue needs a ";" after the
    // last field too.
    slice.record = text.substr(start, marker + 1 - start);
    slice.name = FixedText(slice.record, "seal_name:");
    if (auto anchor = FixedText(slice.record, "seal_position:")) slice.anchorId = *anchor;
    out.push_back(std::move(slice));
    // Text between an end marker and the next begin marker is skipped. Without a further begin
    // marker the list ends.
    size_t next = text.find(kTextRecordBegin, marker + kTextRecordEndMarker.size());
    if (next == std::string_view::npos) break;
    start = next;
    marker = text.find(kTextRecordEndMarker, start);
  }
  return out;
}

SealRecord ParseTextRecord(std::string_view record, time_t now) {
  SealRecord r;
  r.digestSigned = true;
  r.sealTime = now;
  r.placeTime = now;
  if (auto v = FieldValue(record, "seal_x:")) r.posX = LeadingDecimal(*v);
  if (auto v = FieldValue(record, "seal_y:")) r.posY = LeadingDecimal(*v);
  if (auto v = FixedText(record, "cert_id:")) r.keySerial = *v;
  if (auto v = FixedText(record, "user_id:")) r.currentUser = *v;
  if (auto v = FieldValue(record, "oriData_sha1:"); v && v->size() == kDigestBase64Chars) {
    // 28 characters without padding decode to 21 bytes: only a true 20-byte
    // digest is taken.
    std::vector<uint8_t> digest = crypto::Base64Decode(*v);
    if (digest.size() == kDigestBytes) std::copy(digest.begin(), digest.end(), r.htmlDigest.begin());
  }
  if (auto v = FieldValue(record, "signRes:"); v && !v->empty()) {
    r.signature = crypto::Base64Decode(*v);
    // Length alone decides: 256 bytes are a raw signature, 257 a PKCS#7 message.
    r.signatureIsPkcs7 = r.signature.size() > kRawSignatureMaxBytes;
  }
  if (auto v = FieldValue(record, "cert_content:"); v && !v->empty()) {
    r.certificate = crypto::Base64Decode(*v);
  }
  // An overlong id still marks the record as a reference, but sealId stays empty.
  if (auto v = FieldValue(record, "seal_id:")) {
    r.storeByReference = true;
    if (v->size() <= kTextValueBytes) r.sealId = std::string(*v);
  }
  // Must come after seal_id: a record with both fields holds its data itself, and this resets the
  // reference flag while keeping the id.
  if (auto v = FieldValue(record, "seal_data:")) {
    r.storeByReference = false;
    std::vector<uint8_t> data = crypto::Base64Decode(*v);
    // Bytes before the marker are dropped. Without the marker sealData stays empty, though the
    // record no longer counts as a reference.
    size_t at = AsText(data).find(kSealMarker);
    if (at != std::string_view::npos) {
      r.sealData.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    }
  }
  if (auto v = FieldValue(record, "seal_ink:")) {
    // A handwritten seal: its canvas data part, as a binary record holds it.
    r.isImageSeal = r.isCanvasImage = true;
    TakeCanvasPart(crypto::Base64Decode(*v), r);
  }
  return r;
}

std::optional<std::string> WriteTextRecordBody(const SealRecord& r) {
  bool canvas = r.isImageSeal && r.isCanvasImage;
  // A seal kept undecoded whose id could not be read goes without one: a
  // reader takes the id from the seal data.
  if (!canvas && ((r.sealId.empty() && !r.keptUndecoded) || r.sealData.empty()))
    return std::nullopt;
  std::string out;
  // Base64 turns 3 bytes into 4 characters; the 256 covers tags and short values.
  out.reserve(256 + (r.signature.size() + r.certificate.size() + r.sealData.size()) * 4 / 3);
  out += kTextRecordBegin;
  out += "cert_id:" + r.keySerial;
  out += ";seal_x:" + std::to_string(r.posX);
  out += ";seal_y:" + std::to_string(r.posY);
  out += ";user_id:" + r.currentUser;
  out += ";oriData_sha1:" + crypto::Base64Encode(r.htmlDigest);
  out += ";signRes:" + crypto::Base64Encode(r.signature) + ";";
  // A certificate beside a PKCS#7 signature is left out, which is why WriteTextRecord does not
  // compare it in that case.
  if (!r.signatureIsPkcs7 && !r.certificate.empty()) {
    out += "cert_content:" + crypto::Base64Encode(r.certificate) + ";";
  }
  if (!r.sealId.empty()) out += "seal_id:" + r.sealId + ";";
  if (!r.storeByReference && !r.sealData.empty()) {
    out += "seal_data:" + crypto::Base64Encode(r.sealData) + ";";
  }
  if (canvas) out += "seal_ink:" + crypto::Base64Encode(CanvasPart(r)) + ";";
  return out;
}

// The body must end with ";", as WriteTextRecordBody leaves it. The ";" after the anchor and the
// closing text together form the end marker that SplitTextStoreData searches for.
std::string CloseTextRecord(std::string_view body, std::string_view name,
                            std::string_view anchorId) {
  std::string out(body);
  out += "seal_name:";
  out += name;
  out += ";seal_position:";
  out += anchorId;
  out += ";";
  out += kTextRecordClose;
  return out;
}

bool IsTextRecordValue(std::string_view value) {
  if (value.size() > kTextValueBytes || value.find(';') != std::string_view::npos) return false;
  for (std::string_view tag : kTags) {
    if (value.find(tag) != std::string_view::npos) return false;
  }
  return true;
}

TextWrite WriteTextRecord(const SealRecord& record, const std::string& name,
                          const std::string& anchorId, std::string& out,
                          std::vector<std::string>* cleared) {
  // Emptied first, so the caller finds no old text in it when the result is kNoRecord.
  out.clear();
  // Clearing happens on copies; the caller's record, name and anchor keep their values.
  SealRecord carried = record;
  std::string carriedName = name;
  std::string carriedAnchor = anchorId;
  bool anyCleared = false;
  auto carry = [&](std::string& value, const char* field) {
    if (IsTextRecordValue(value)) return;
    value.clear();
    anyCleared = true;
    if (cleared) cleared->emplace_back(field);
  };
  carry(carried.keySerial, "cert_id");
  carry(carried.currentUser, "user_id");
  // Clearing the id can cost the whole record: a seal without canvas that was not kept undecoded
  // gets no body without an id, so the result is kNoRecord, not kCleared.
  carry(carried.sealId, "seal_id");
  carry(carriedName, "seal_name");
  carry(carriedAnchor, "seal_position");
  std::optional<std::string> body = WriteTextRecordBody(carried);
  if (!body) return TextWrite::kNoRecord;
  std::string text = CloseTextRecord(*body, carriedName, carriedAnchor);

  // Read the record back as the reader will and compare what it carries.
  std::vector<TextRecordSlice> slices = SplitTextStoreData(text);
  if (slices.size() != 1) return TextWrite::kNoRecord;
  SealRecord back = ParseTextRecord(slices[0].record, 0);
  bool same = back.keySerial == carried.keySerial && back.posX == carried.posX &&
              back.posY == carried.posY && back.currentUser == carried.currentUser &&
              back.htmlDigest == carried.htmlDigest && back.signature == carried.signature &&
              back.sealId == carried.sealId &&
              slices[0].name.value_or("") == carriedName &&
              slices[0].anchorId == carriedAnchor;
  if (!carried.signatureIsPkcs7) same = same && back.certificate == carried.certificate;
  // Seal data of a reference is not written, so it cannot be compared. For the others, data with
  // bytes before "LAES" comes back shorter and the record is refused.
  if (!carried.storeByReference) same = same && back.sealData == carried.sealData;
  if (carried.isImageSeal && carried.isCanvasImage) {
    same = same && back.isCanvasImage && CanvasPart(back) == CanvasPart(carried);
  }
  if (!same) return TextWrite::kNoRecord;
  out = std::move(text);
  return anyCleared ? TextWrite::kCleared : TextWrite::kWritten;
}

// The separators are part of each comparison, so "ab" is not found in "abc;d". An empty name
// matches an empty list, and also a list that starts or ends with ";" or contains ";;".
bool NameInList(std::string_view list, std::string_view name) {
  if (list == name) return true;
  std::string inner = ";" + std::string(name) + ";";
  if (list.find(inner) != std::string_view::npos) return true;
  std::string head = std::string(name) + ";";
  if (list.size() >= head.size() && list.substr(0, head.size()) == head) return true;
  std::string tail = ";" + std::string(name);
  return list.size() >= tail.size() && list.substr(list.size() - tail.size()) == tail;
}

}  // namespace velumar::control::store
