/*
 * Turns text store data into one binary page. The text is split into record slices, and each slice
 * passes its name and length checks before it is parsed, merged with the page-wide and then the
 * per-seal options, checked against what the binary form can hold, and encoded. The encoded
 * records gather in a local page that is written once all slices and option names have passed, so
 * a failure at any step leaves the caller's page untouched.
 */
#include "control/store/pack.h"

#include <set>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/text_record.h"

namespace velumar::control::store {

namespace {

constexpr size_t kRawSignatureMaxBytes = 256;

// ParseTextRecord drops an overlong value without a word; this check turns that loss into an
// error. An absent tag passes.
bool TooLong(std::string_view record, std::string_view tag) {
  auto v = TextField(record, tag);
  return v && v->size() > kTextValueBytes;
}

}  // namespace

bool PackTextStoreData(std::string_view text, const PackOptions& options,
                       std::vector<uint8_t>& page, std::string& error) {
  std::vector<TextRecordSlice> slices = SplitTextStoreData(text);
  if (slices.empty()) {
    error = "no text record found";
    return false;
  }
  BinaryPage out;
  std::set<std::string> names;
  size_t number = 0;
  for (const TextRecordSlice& slice : slices) {
    ++number;
    std::string where = "record " + std::to_string(number);
    // The raw field is read because slice.name is empty both for a missing name and for one over
    // 63 bytes, and the two get different messages.
    auto rawName = TextField(slice.record, "seal_name:");
    if (!rawName || rawName->empty()) {
      error = where + ": no seal_name";
      return false;
    }
    where += " (" + std::string(*rawName) + ")";
    for (std::string_view tag : {"seal_name:", "seal_position:", "user_id:", "seal_id:"}) {
      if (TooLong(slice.record, tag)) {
        error =
            where + ": " + std::string(tag.substr(0, tag.size() - 1)) + " is longer than 63 bytes";
        return false;
      }
    }
    // The dereference relies on the checks above: a name that is present and at most 63 bytes is
    // what fills slice.name.
    if (!names.insert(*slice.name).second) {
      error = where + ": seal name used twice";
      return false;
    }
    SealRecord r = ParseTextRecord(slice.record, options.sealTime);
    r.sealTime = options.sealTime;
    r.placeTime = options.placeTime;
    r.moved = true;  // text records always carry x and y
    r.fieldList = options.fieldList;
    // The two flags can only be switched on here, never off. A per-seal field list replaces the
    // common one as a whole, so a present but empty list leaves the record without fields.
    if (auto extra = options.seals.find(*slice.name); extra != options.seals.end()) {
      const SealPackOptions& o = extra->second;
      r.isImageSeal = r.isImageSeal || o.picture;
      r.positionLocked = r.positionLocked || o.positionLocked;
      if (o.sequenceNo) r.sequenceNo = *o.sequenceNo;
      if (o.fieldList) r.fieldList = *o.fieldList;
      if (o.deletePwdDigest) {
        r.deletePwdSet = true;
        r.deletePwdDigest = *o.deletePwdDigest;
      }
      if (o.protectPwdDigest) {
        r.protectPwdSet = true;
        r.protectPwdDigest = *o.protectPwdDigest;
      }
      if (o.posLockPwdDigest) {
        r.posLockPwdSet = true;
        r.posLockPwdDigest = *o.posLockPwdDigest;
      }
    }
    if (!r.signature.empty() && r.signature.size() <= kRawSignatureMaxBytes &&
        r.certificate.empty()) {
      error = where + ": a raw signature without cert_content would read as PKCS#7";
      return false;
    }
    if (r.signatureIsPkcs7 && !r.certificate.empty()) {
      error = where + ": cert_content beside a PKCS#7 signature has no place in the binary form";
      return false;
    }
    // Reached by "seal_id:;" without seal_data: the tag alone makes the record a reference.
    if (r.storeByReference && r.sealId.empty()) {
      error = where + ": seal_id is empty";
      return false;
    }
    const bool canvas = r.isImageSeal && r.isCanvasImage;
    if (!canvas && !r.storeByReference && r.sealData.empty()) {
      error = where + ": no seal data (seal_data missing or without \"LAES\")";
      return false;
    }
    // The id stays only for a seal stored by reference that has no canvas.
    if (!r.storeByReference || canvas) r.sealId.clear();
    uint8_t k = options.multiplier ? options.multiplier() : RandomKeyMultiplier();
    std::string why;
    auto bytes = WriteBinarySealRecord(r, k, &why);
    if (!bytes) {
      error = where + ": " + why;
      return false;
    }
    out.entries.push_back({slice.anchorId, *slice.name, std::move(*bytes)});
  }
  // Names compare byte for byte, so a difference in case alone also ends here.
  for (const auto& [name, extra] : options.seals) {
    if (names.count(name) == 0) {
      error = "no seal named \"" + name + "\" for its options";
      return false;
    }
  }
  std::string why;
  auto bytes = WriteBinaryPage(out, &why);
  if (!bytes) {
    error = why;
    return false;
  }
  page = std::move(*bytes);
  return true;
}

}  // namespace velumar::control::store
