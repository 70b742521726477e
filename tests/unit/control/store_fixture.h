// Helpers of the store-data tests: records, real seal data, and a page whose
// stored entries are shown in holders the way showing the page's seals does.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "control/seal_record.h"
#include "control/store/holder_record.h"
#include "control_fixture.h"
#include "crypto/base64.h"
#include "sources/sealdata/seal_writer.h"

namespace velumar::testing {

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string Text(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// Single-seal data of a small picture whose id is `sealId`; the picture is
// `width` x 3 pixels, the display size 40 x 30.
inline std::vector<uint8_t> MakeSealData(const std::string& sealId, uint16_t width = 4) {
  sources::SealPicture picture;
  picture.width = width;
  picture.height = 3;
  picture.stride = sources::SealRowBytes(width, 24);
  picture.bytes.assign(picture.stride * picture.height, 0);
  for (size_t i = 0; i < picture.bytes.size(); i += 3) picture.bytes[i + 2] = 0xFF;  // red
  sources::SingleSealSpec spec;
  spec.displayWidth = 40;
  spec.displayHeight = 30;
  spec.texts[0] = sealId;
  return sources::WriteSingleSeal(picture, spec).value_or(std::vector<uint8_t>{});
}

// A text record as the control writes it.
struct TextRecordSpec {
  std::string certId = "0102-0304";
  int x = 10, y = 20;
  std::string user = "alice";
  std::string digest = std::string(28, 'A');  // base64 of the digest, as written
  std::string signature;                      // base64
  std::string cert;                           // base64; empty: no cert_content
  std::string sealId;                         // empty: no seal_id
  std::string sealData;                       // base64; empty: no seal_data
  std::string name = "s1";
  std::string anchor;
  bool withName = true;
};

inline std::string TextRecord(const TextRecordSpec& s) {
  std::string r = "VelumarDataBegin::cert_id:" + s.certId + ";seal_x:" + std::to_string(s.x) +
                  ";seal_y:" + std::to_string(s.y) + ";user_id:" + s.user +
                  ";oriData_sha1:" + s.digest + ";signRes:" + s.signature + ";";
  if (!s.cert.empty()) r += "cert_content:" + s.cert + ";";
  if (!s.sealId.empty()) r += "seal_id:" + s.sealId + ";";
  if (!s.sealData.empty()) r += "seal_data:" + s.sealData + ";";
  if (s.withName) r += "seal_name:" + s.name + ";";
  r += "seal_position:" + s.anchor + ";::VelumarDataEnd;";
  return r;
}

class StoreFixture : public ControlFixture {
 protected:
  void SetUp() override { LoadPage(ObjectHtml("DVelumarSeal") + pageFields); }

  control::WebObjectImpl& m() { return master().impl(); }

  // Creates the holder of entry `index` and reads the entry's record into it.
  // The holder is returned whether or not its record loaded.
  control::WebObjectImpl& ShowEntry(size_t index, bool* loaded = nullptr) {
    control::SealEntry& entry = m().seals.at(index);
    std::string id = process.ansi().ToUtf8(entry.elementId);
    std::shared_ptr<control::WebObject> holder = InsertHolder(id);
    // The holder <div> has a position of its own, which reading a record
    // without position leaves as it is.
    dom::Element* div = doc->ElementById(id);
    div->SetStylePixel("left", 7);
    div->SetStylePixel("top", 9);
    m().AdoptHolder(entry, *holder, doc->ElementById(id));
    bool ok = control::store::LoadEntryRecord(m(), entry);
    if (loaded) *loaded = ok;
    return holder->impl();
  }

  std::string SetStore(const std::string& data, int* result = nullptr) {
    CallResult r = Call(master(), "SetStoreData", {Arg(data)});
    if (result) *result = r.number();
    return r.text();
  }
  std::string GetStore() { return Call(master(), "GetStoreData").text(); }

  std::string pageFields;
};

}  // namespace velumar::testing
