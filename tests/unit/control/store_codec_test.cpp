// The store-data codecs on their own: text records, binary seal records and
// binary page data, read and written, and every rejection of a bad length.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/text_record.h"
#include "crypto/base64.h"
#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "store_fixture.h"

namespace velumar::testing {
namespace {

using control::SealRecord;
namespace store = control::store;

std::string B64(const std::vector<uint8_t>& v) { return crypto::Base64Encode(v); }
// Byte i is seed + 7*i cut to 8 bits, so Filled(3, 2) gives 2, 9, 16. As 7 is odd, the pattern
// takes 256 bytes to repeat, and a shifted or shortened copy shows up in a comparison.
std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// ---- text records ----

TEST(TextRecord, FieldSearchesStayInsideTheirRecord) {
  // The first record has no name and an empty anchor, while the one behind it has both. A search
  // that ran past the end of its record would give the first slice "later" and "box".
  TextRecordSpec unnamed;
  unnamed.withName = false;
  unnamed.anchor = "";
  TextRecordSpec named;
  named.name = "later";
  named.anchor = "box";
  std::string text = TextRecord(unnamed) + TextRecord(named);
  std::vector<store::TextRecordSlice> slices = store::SplitTextStoreData(text);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_FALSE(slices[0].name.has_value());
  EXPECT_EQ(slices[0].anchorId, "");
  EXPECT_EQ(slices[1].name, "later");
  EXPECT_EQ(slices[1].anchorId, "box");
  // The marker is 18 characters long. A slice starts with it and ends at the last ';' before the
  // end marker.
  EXPECT_EQ(slices[1].record.substr(0, 18), "VelumarDataBegin::");
  EXPECT_EQ(slices[1].record.back(), ';');
  // The end marker is not part of the slice, so adding it back must give the first record exactly.
  EXPECT_EQ(std::string(slices[0].record) + "::VelumarDataEnd;", TextRecord(unnamed));
}

TEST(TextRecord, ARecordWithoutEndMarkerEndsTheList) {
  TextRecordSpec a;
  // The second record is opened and has fields but is never closed, so the list stops after the
  // first one instead of taking the rest of the text as a record.
  std::string text = TextRecord(a) + "VelumarDataBegin::cert_id:x;seal_name:b;";
  EXPECT_EQ(store::SplitTextStoreData(text).size(), 1u);
  EXPECT_TRUE(store::SplitTextStoreData("VelumarDataBegin::nothing").empty());
}

// A value that does not decode to exactly 20 bytes leaves the digest all zero. The record itself
// is still parsed.
TEST(TextRecord, DigestNeedsExactlyTwentyBytes) {
  std::vector<uint8_t> digest = Filled(20, 3);
  // 20 bytes are six groups of three plus two left over: 24 characters, then three more and one
  // "=".
  std::string good = B64(digest);  // 28 characters ending in "="
  ASSERT_EQ(good.size(), 28u);
  struct {
    std::string value;
    bool taken;
  } cases[] = {
      {good, true},
      {good.substr(0, 27), false},
      {good + "A", false},
      {good.substr(0, 27) + "A", false},  // 28 characters without padding: 21 bytes
      {"", false},
  };
  for (const auto& c : cases) {
    TextRecordSpec s;
    s.digest = c.value;
    SealRecord r = store::ParseTextRecord(TextRecord(s), 0);
    // The expected digest stays zero for the rejected values. The real one starts with 3, so a
    // partly copied digest would differ.
    std::array<uint8_t, 20> want{};
    if (c.taken) std::copy(digest.begin(), digest.end(), want.begin());
    EXPECT_EQ(r.htmlDigest, want) << c.value;
  }
}

TEST(TextRecord, LongSignatureIsPkcs7) {
  // The kind of signature is told from its decoded length alone: 256 bytes is the longest plain
  // signature, and 257 the first length taken as PKCS#7.
  for (size_t n : {1u, 256u, 257u, 1500u}) {
    TextRecordSpec s;
    s.signature = B64(Filled(n, 1));
    SealRecord r = store::ParseTextRecord(TextRecord(s), 0);
    EXPECT_EQ(r.signature.size(), n);
    EXPECT_EQ(r.signatureIsPkcs7, n > 256) << n;
  }
}

TEST(TextRecord, FieldsByValue) {
  // The two bytes before "LAES" stand for leading data that the parser must drop. Decoded seal
  // data starts at the marker.
  std::string laes = "xyLAES-data";
  // Each case pairs the fields of a record with the checks on what the parser made of them. What
  // holds for every case is checked in the loop below.
  struct Case {
    TextRecordSpec spec;
    std::function<void(const SealRecord&)> check;
  };
  TextRecordSpec longUser;
  // 64 bytes is one more than a user name may have. The value is then dropped as a whole, not cut
  // to 63.
  longUser.user = std::string(64, 'u');
  TextRecordSpec maxUser;
  maxUser.user = std::string(63, 'u');
  TextRecordSpec overflow;
  overflow.certId = "c";
  TextRecordSpec byRef;
  // An id without seal data makes the seal one stored by reference.
  byRef.sealId = "ID-1";
  TextRecordSpec both = byRef;
  // With data present the same id is still read, but the record no longer counts as stored by
  // reference.
  both.sealData = B64(Bytes(laes));
  TextRecordSpec noMarker;
  // Without the "LAES" marker there is no point at which seal data could start, so the decoded
  // bytes are discarded.
  noMarker.sealData = B64(Bytes("no marker here"));
  Case cases[] = {
      {longUser, [](const SealRecord& r) { EXPECT_EQ(r.currentUser, ""); }},
      {maxUser, [](const SealRecord& r) { EXPECT_EQ(r.currentUser.size(), 63u); }},
      {byRef,
       [](const SealRecord& r) {
         EXPECT_TRUE(r.storeByReference);
         EXPECT_EQ(r.sealId, "ID-1");
       }},
      {both,
       [](const SealRecord& r) {
         EXPECT_FALSE(r.storeByReference);
         EXPECT_EQ(r.sealId, "ID-1");
         EXPECT_EQ(Text(r.sealData), "LAES-data");
       }},
      {noMarker, [](const SealRecord& r) { EXPECT_TRUE(r.sealData.empty()); }},
  };
  for (const Case& c : cases) {
    // The second argument is the time the parser gives the record. Here 77 must turn up as both
    // the seal time and the place time.
    SealRecord r = store::ParseTextRecord(TextRecord(c.spec), 77);
    EXPECT_TRUE(r.digestSigned);
    EXPECT_EQ(r.sealTime, 77);
    EXPECT_EQ(r.placeTime, 77);
    c.check(r);
  }
}

TEST(TextRecord, PositionsAsLeadingDecimals) {
  // Leading blanks are skipped and reading stops at the first character that is no digit, so "
  // 7px" gives 7. Text without a number gives 0. A number outside 32 bits also gives 0 and is not
  // clamped: 2147483648 reads as 0, while -2147483648 still fits.
  struct {
    const char* text;
    int32_t want;
  } cases[] = {{"12", 12},       {"-40", -40},        {" 7px", 7},         {"abc", 0},
               {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    // The record is put together by hand so that the position text reaches the parser unchanged.
    // It has no end marker, as with the slices from SplitTextStoreData.
    std::string rec = "VelumarDataBegin::cert_id:;seal_x:" + std::string(c.text) +
                      ";seal_y:" + c.text + ";seal_name:n;seal_position:;";
    SealRecord r = store::ParseTextRecord(rec, 0);
    EXPECT_EQ(r.posX, c.want) << c.text;
    EXPECT_EQ(r.posY, c.want) << c.text;
  }
}

// The base record of the writer tests has both an id and seal data, so each test can take away one
// part. Its 128-byte signature stays within the length that reads back as a plain one.
SealRecord WritableRecord() {
  SealRecord r;
  r.keySerial = "0A0B-0C0D";
  r.posX = -5;
  r.posY = 300;
  r.currentUser = "bob";
  r.htmlDigest = {1, 2, 3};
  r.signature = Filled(128, 9);
  r.certificate = Filled(300, 4);
  r.sealId = "SEAL-9";
  r.sealData = Bytes("LAES and the rest");
  return r;
}

TEST(TextRecord, WrittenRecordReadsBack) {
  SealRecord r = WritableRecord();
  std::string out;
  ASSERT_EQ(store::WriteTextRecord(r, "name", "anchor", out), store::TextWrite::kWritten);
  // rfind with start 0 can match at the very beginning alone, which makes this a prefix check. It
  // fixes the order of the fields and their exact spelling.
  EXPECT_EQ(out.rfind("VelumarDataBegin::cert_id:0A0B-0C0D;seal_x:-5;seal_y:300;user_id:bob;"
                      "oriData_sha1:" + B64(std::vector<uint8_t>(r.htmlDigest.begin(), r.htmlDigest.end())) +
                      ";signRes:" + B64(r.signature) + ";cert_content:" + B64(r.certificate) +
                      ";seal_id:SEAL-9;seal_data:" + B64(r.sealData) +
                      ";seal_name:name;seal_position:anchor;::VelumarDataEnd;",
                  0),
            0u);
  // Reading back goes the same way as real store data: split first, then parse the slice.
  auto slices = store::SplitTextStoreData(out);
  ASSERT_EQ(slices.size(), 1u);
  SealRecord back = store::ParseTextRecord(slices[0].record, 0);
  EXPECT_EQ(back.certificate, r.certificate);
  EXPECT_EQ(back.sealData, r.sealData);
  EXPECT_EQ(back.signature, r.signature);

  // A PKCS#7 seal carries its certificate inside the signature.
  r.signature = Filled(600, 2);
  // The certificate is still set in the record, so its absence from the text comes from this flag.
  // The writer also has to replace the contents of out, since the text of the previous call
  // contained a cert_content field.
  r.signatureIsPkcs7 = true;
  ASSERT_EQ(store::WriteTextRecord(r, "name", "", out), store::TextWrite::kWritten);
  EXPECT_EQ(out.find("cert_content:"), std::string::npos);
  // By reference: the id without the data.
  r.storeByReference = true;
  // The seal data is still filled in as well. The reference flag decides that it is left out.
  ASSERT_EQ(store::WriteTextRecord(r, "name", "", out), store::TextWrite::kWritten);
  EXPECT_EQ(out.find("seal_data:"), std::string::npos);
  EXPECT_NE(out.find("seal_id:SEAL-9;"), std::string::npos);
}

TEST(TextRecord, SealsWithoutIdOrDataHaveNoRecord) {
  SealRecord r = WritableRecord();
  std::string out;
  // Seal data without an id is not enough for a record, and below neither is an id without data
  // unless the seal is by reference.
  r.sealId.clear();
  EXPECT_EQ(store::WriteTextRecord(r, "n", "", out), store::TextWrite::kNoRecord);
  r = WritableRecord();
  r.sealData.clear();
  EXPECT_EQ(store::WriteTextRecord(r, "n", "", out), store::TextWrite::kNoRecord);
  // A canvas has a record without seal id or seal data.
  r.isImageSeal = r.isCanvasImage = true;
  // The seal data was cleared above, so the canvas now has neither id nor data and is written all
  // the same.
  r.sealId.clear();
  EXPECT_EQ(store::WriteTextRecord(r, "n", "", out), store::TextWrite::kWritten);
  // Seal data kept undecoded, whose id could not be read, goes without an id
  // and reads back with its data; without data it still has no record.
  r = WritableRecord();
  r.sealId.clear();
  // This flag lifts the need for an id but not the need for data, as the last check of this test
  // shows.
  r.keptUndecoded = true;
  ASSERT_EQ(store::WriteTextRecord(r, "n", "", out), store::TextWrite::kWritten);
  EXPECT_EQ(out.find("seal_id:"), std::string::npos);
  SealRecord back = store::ParseTextRecord(out, 0);
  EXPECT_EQ(back.sealData, r.sealData);
  // Reading gives a seal with data and no id, so it must not be taken for one stored by reference.
  EXPECT_FALSE(back.storeByReference);
  r.sealData.clear();
  EXPECT_EQ(store::WriteTextRecord(r, "n", "", out), store::TextWrite::kNoRecord);
}

TEST(TextRecord, CanvasSealsCarryTheirInkBeforeTheName) {
  SealRecord r = WritableRecord();
  r.sealData.clear();
  r.sealId.clear();
  r.isImageSeal = r.isCanvasImage = true;
  // Width and height are 304 and 200. Their two bytes differ, so a swapped byte order would be
  // noticed.
  r.canvasWidth = 0x0130;
  r.canvasHeight = 0x00C8;
  r.inkData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  std::string out;
  ASSERT_EQ(store::WriteTextRecord(r, "ink", "", out), store::TextWrite::kWritten);
  // The data part is the width, then the height, each as two bytes with the low one first,
  // followed by the ink: 0x0130 becomes 30 01 and 0x00C8 becomes C8 00.
  const std::vector<uint8_t> part = {0x30, 0x01, 0xC8, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // The ink field has to stand directly before the name field, so both are searched for as one
  // piece.
  const std::string item = "seal_ink:" + crypto::Base64Encode(part) + ";seal_name:ink;";
  EXPECT_NE(out.find(item), std::string::npos) << out;
  SealRecord back = store::ParseTextRecord(out, 0);
  EXPECT_TRUE(back.isImageSeal);
  EXPECT_TRUE(back.isCanvasImage);
  EXPECT_EQ(back.canvasWidth, r.canvasWidth);
  EXPECT_EQ(back.canvasHeight, r.canvasHeight);
  EXPECT_EQ(back.inkData, r.inkData);

  // Data parts too short for a picture read as canvases and go back as they came.
  for (const std::vector<uint8_t>& shortPart :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{7, 8, 9}, std::vector<uint8_t>{1, 0, 1, 0}}) {
    std::string text = out;
    // 9 is the length of "seal_ink:", so at is the first character of the value. The value ends
    // before the next ';', which never occurs in Base64.
    size_t at = text.find("seal_ink:") + 9;
    text.replace(at, text.find(';', at) - at, crypto::Base64Encode(shortPart));
    SealRecord s = store::ParseTextRecord(text, 0);
    EXPECT_TRUE(s.isCanvasImage);
    std::string again;
    ASSERT_EQ(store::WriteTextRecord(s, "ink", "", again), store::TextWrite::kWritten);
    // Parts of 0, 3 and 4 bytes must come out character for character. The 4-byte one is a size of
    // 1 by 1 without ink; the 3-byte one does not even hold a complete size.
    EXPECT_EQ(again, text);
  }
  // The key of the ink field counts as a field key too, so a value containing it could be mistaken
  // for the field itself.
  EXPECT_FALSE(store::IsTextRecordValue("a seal_ink:b"));
}

TEST(TextRecord, ValuesThatCannotBeCarriedAreLeftEmpty) {
  SealRecord r = WritableRecord();
  // Written as it stands, this user name would end its own field and open a second seal_data field
  // ahead of the real one.
  r.currentUser = "eve;seal_data:QUJD";
  std::string out;
  std::vector<std::string> cleared;
  // The record is still written in this case. The result and the list of cleared keys, in the
  // order of the fields, tell the caller what was lost.
  ASSERT_EQ(store::WriteTextRecord(r, "a;b", "seal_x:1", out, &cleared), store::TextWrite::kCleared);
  EXPECT_EQ(cleared, (std::vector<std::string>{"user_id", "seal_name", "seal_position"}));
  auto slices = store::SplitTextStoreData(out);
  ASSERT_EQ(slices.size(), 1u);
  SealRecord back = store::ParseTextRecord(slices[0].record, 0);
  // The fields around the cleared ones must be intact: the seal data is the real one, and the
  // position is -5, not the 1 from the anchor text.
  EXPECT_EQ(back.sealData, r.sealData);
  EXPECT_EQ(back.currentUser, "");
  EXPECT_EQ(back.posX, -5);
  for (const char* bad : {"a;b", "xseal_id:", "VelumarDataBegin::", "::VelumarDataEnd"}) {
    EXPECT_FALSE(store::IsTextRecordValue(bad)) << bad;
  }
  // A colon alone does no harm, since it takes a field key, a marker or a ';' to disturb the
  // record. Characters outside ASCII are allowed.
  EXPECT_TRUE(store::IsTextRecordValue("用户:一"));
  // The limit is 63 bytes, the same as for the user name when a record is parsed.
  EXPECT_FALSE(store::IsTextRecordValue(std::string(64, 'a')));
}

TEST(TextRecord, NameLists) {
  struct {
    const char* list;
    const char* name;
    bool in;
  } cases[] = {{"A;B", "A", true},   {"A;B", "B", true},  {"A;B", "AB", false},
               {"B", "AB", false},   {"B", "B", true},    {"X;AB;Y", "AB", true},
               {"X;AB;Y", "B", false}, {"AB;", "B", false}, {"", "A", false}};
  // A name matches a whole item between semicolons, never part of one: "B" is not in "X;AB;Y".
  // Neither a trailing ';' nor an empty list adds a match.
  for (const auto& c : cases) {
    EXPECT_EQ(store::NameInList(c.list, c.name), c.in) << c.list << " / " << c.name;
  }
}

// ---- binary seal records ----

SealRecord FullRecord() {
  // This record sets the position, all four digests, comments and field names, so that every one
  // of these blocks is present. Tests that change bytes at fixed offsets rely on this layout.
  SealRecord r;
  r.currentUser = "用户";
  r.posX = -12;
  r.posY = 345;
  r.moved = true;
  r.zoom = 150;
  r.sealTime = 1700000000;
  r.placeTime = 1600000000;
  r.htmlDigest = {9, 8, 7, 6};
  r.signature = Filled(300, 1);
  r.certificate = Filled(200, 2);
  r.sealData = Bytes("LAES...seal data");
  r.reservedFlag = true;
  r.positionLocked = true;
  r.digestSigned = true;
  r.protectPwdSet = true;
  r.protectPwdDigest = {1, 1, 1};
  r.deletePwdSet = true;
  r.deletePwdDigest = {2, 2};
  r.sealPwdSet = true;
  r.sealPwdDigest = {3};
  r.posLockPwdSet = true;
  r.posLockPwdDigest = {4, 4, 4, 4};
  // With their closing NULs the texts take 6 + 1 + 7 = 14 bytes in UTF-8. The length tests depend
  // on the count of 3 and on this sum.
  r.comments = {"first", "", "第三"};
  // 63 bytes is the longest field name the writer takes.
  r.fieldList = {"f1", std::string(63, 'g')};
  r.sequenceNo = 42;
  return r;
}

// Compares what a binary record is expected to carry. Neither keySerial nor signatureIsPkcs7 is
// compared, and the position counts for moved seals alone.
void ExpectSameCarried(const SealRecord& a, const SealRecord& b) {
  EXPECT_EQ(a.currentUser, b.currentUser);
  EXPECT_EQ(a.moved, b.moved);
  if (a.moved) {
    EXPECT_EQ(a.posX, b.posX);
    EXPECT_EQ(a.posY, b.posY);
  }
  EXPECT_EQ(a.zoom, b.zoom);
  EXPECT_EQ(a.sealTime, b.sealTime);
  EXPECT_EQ(a.placeTime, b.placeTime);
  EXPECT_EQ(a.htmlDigest, b.htmlDigest);
  EXPECT_EQ(a.signature, b.signature);
  EXPECT_EQ(a.certificate, b.certificate);
  EXPECT_EQ(a.sealData, b.sealData);
  EXPECT_EQ(a.sealId, b.sealId);
  EXPECT_EQ(a.storeByReference, b.storeByReference);
  EXPECT_EQ(a.isImageSeal, b.isImageSeal);
  EXPECT_EQ(a.isCanvasImage, b.isCanvasImage);
  EXPECT_EQ(a.canvasWidth, b.canvasWidth);
  EXPECT_EQ(a.canvasHeight, b.canvasHeight);
  EXPECT_EQ(a.inkData, b.inkData);
  EXPECT_EQ(a.reservedFlag, b.reservedFlag);
  EXPECT_EQ(a.positionLocked, b.positionLocked);
  EXPECT_EQ(a.digestSigned, b.digestSigned);
  EXPECT_EQ(a.protectPwdSet, b.protectPwdSet);
  EXPECT_EQ(a.protectPwdDigest, b.protectPwdDigest);
  EXPECT_EQ(a.deletePwdSet, b.deletePwdSet);
  EXPECT_EQ(a.deletePwdDigest, b.deletePwdDigest);
  EXPECT_EQ(a.sealPwdSet, b.sealPwdSet);
  EXPECT_EQ(a.sealPwdDigest, b.sealPwdDigest);
  EXPECT_EQ(a.posLockPwdSet, b.posLockPwdSet);
  EXPECT_EQ(a.posLockPwdDigest, b.posLockPwdDigest);
  EXPECT_EQ(a.comments, b.comments);
  EXPECT_EQ(a.fieldList, b.fieldList);
  EXPECT_EQ(a.sequenceNo, b.sequenceNo);
}

TEST(BinaryRecord, RoundTripsEveryPart) {
  SealRecord plain;
  plain.sealData = Bytes("LAES");
  SealRecord byRef;
  byRef.storeByReference = true;
  byRef.sealId = std::string(63, 'i');
  SealRecord canvas;
  canvas.isImageSeal = canvas.isCanvasImage = true;
  canvas.canvasWidth = 640;
  canvas.canvasHeight = 480;
  canvas.inkData = Filled(1000, 5);
  SealRecord pkcs7 = FullRecord();
  pkcs7.signatureIsPkcs7 = true;  // its certificate travels inside the signature
  // Left in place, the certificate would make the comparison after reading fail, as it is not
  // written separately for a PKCS#7 seal.
  pkcs7.certificate.clear();
  for (const SealRecord& r : {FullRecord(), plain, byRef, canvas, pkcs7}) {
    // 1 and 67 are the ends of the range of key numbers the writer accepts, and 33 lies in
    // between.
    for (uint8_t k : {uint8_t{1}, uint8_t{33}, uint8_t{67}}) {
      auto bytes = store::WriteBinarySealRecord(r, k);
      ASSERT_TRUE(bytes);
      // The key number stands unenciphered in byte 22 of the envelope, where the reader finds it
      // before it can decipher the body.
      EXPECT_EQ((*bytes)[22], k);
      auto back = store::ReadBinarySealRecord(*bytes);
      ASSERT_TRUE(back);
      ExpectSameCarried(r, *back);
    }
  }
}

TEST(BinaryRecord, DataLengthBeyondSixteenBits) {
  SealRecord r;
  r.sealData = Filled(70000, 3);
  auto inner = store::WriteInnerRecord(r);
  ASSERT_TRUE(inner);
  // Bytes 28 and 29 hold the low 16 bits of the data length: 70000 - 65536 = 4464. The reader gets
  // the full length from the record's total length S.
  EXPECT_EQ((*inner)[28] | ((*inner)[29] << 8), 4464);
  auto back = store::ParseInnerRecord(*inner);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sealData, r.sealData);

  // Long other parts with short data: the length comes from S minus the rest.
  SealRecord heavy = FullRecord();
  // 65535 is the largest length that fits the 16-bit field for the signature. One byte more is
  // refused by the writer.
  heavy.signature = Filled(65535, 1);
  heavy.certificate = Filled(40000, 2);
  heavy.sealData = Filled(100, 3);
  auto bytes = store::WriteBinarySealRecord(heavy, 5);
  ASSERT_TRUE(bytes);
  auto heavyBack = store::ReadBinarySealRecord(*bytes);
  ASSERT_TRUE(heavyBack);
  ExpectSameCarried(heavy, *heavyBack);
}

TEST(BinaryRecord, WriterRefusesWhatCannotReadBack) {
  struct {
    const char* what;
    std::function<void(SealRecord&)> change;
  } cases[] = {
      {"signature", [](SealRecord& r) { r.signature = Filled(65536, 1); }},
      {"certificate", [](SealRecord& r) { r.certificate = Filled(65536, 1); }},
      {"fields", [](SealRecord& r) { r.fieldList.assign(65536, "f"); }},
      {"user", [](SealRecord& r) { r.currentUser = std::string(64, 'u'); }},
      {"field name", [](SealRecord& r) { r.fieldList = {std::string(64, 'f')}; }},
      {"comment NUL", [](SealRecord& r) { r.comments = {std::string("a\0b", 3)}; }},
      {"zoom", [](SealRecord& r) { r.zoom = 801; }},
      {"id", [](SealRecord& r) {
         // The id takes the place of the seal data when a seal is stored by reference, so this
         // flag brings its length limit into play.
         r.storeByReference = true;
         r.sealId = std::string(64, 'i');
       }},
      {"time", [](SealRecord& r) { r.sealTime = -1; }},
  };
  for (const auto& c : cases) {
    SealRecord r = FullRecord();
    c.change(r);
    std::string why;
    // A refusal returns no bytes and must also give a reason through the optional last argument.
    EXPECT_FALSE(store::WriteBinarySealRecord(r, 3, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // Key numbers 0 and 68 lie just outside the accepted range of 1 to 67.
  EXPECT_FALSE(store::WriteBinarySealRecord(FullRecord(), 0));
  EXPECT_FALSE(store::WriteBinarySealRecord(FullRecord(), 68));
}

// Re-seals an inner record after a test changed it.
void SealInner(std::vector<uint8_t>& inner) {
  // The MD5 value sits in bytes 4 to 19 and covers everything from byte 20 on. Call this after the
  // last change to those bytes; the length in bytes 0 to 3 is not covered.
  crypto::Md5Value md5 = crypto::Md5Digest(std::span<const uint8_t>(inner).subspan(20));
  std::copy(md5.begin(), md5.end(), inner.begin() + 4);
}

using bytes::PutLe32;

TEST(BinaryRecord, ZoomOutsideRangeReadsAsHundred) {
  for (int32_t zoom : {9, 801, -5}) {
    SealRecord r;
    r.sealData = Bytes("LAES");
    // With a zoom other than the default, the record ends in the four zoom bytes that are
    // overwritten below.
    r.zoom = 200;
    auto inner = store::WriteInnerRecord(r);
    ASSERT_TRUE(inner);
    PutLe32(*inner, inner->size() - 4, static_cast<uint32_t>(zoom));
    SealInner(*inner);
    auto back = store::ParseInnerRecord(*inner);
    ASSERT_TRUE(back);
    // A zoom out of range does not reject the record on reading, although the writer refuses to
    // produce one.
    EXPECT_EQ(back->zoom, 100) << zoom;
  }
}

TEST(BinaryRecord, InnerLengthsAreChecked) {
  SealRecord base = FullRecord();
  auto good = store::WriteInnerRecord(base);
  ASSERT_TRUE(good);
  ASSERT_TRUE(store::ParseInnerRecord(*good));
  // Offsets in the full record: comments follow the 124 fixed bytes, x and y
  // (8) and the four digests (20 + 16 + 16 + 16).
  const size_t comments = 124 + 8 + 68;
  struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool reseal;
  } cases[] = {
      {"S above the bytes", [](std::vector<uint8_t>& v) { PutLe32(v, 0, static_cast<uint32_t>(v.size() + 1)); }, true},
      {"S below the bytes", [](std::vector<uint8_t>& v) { PutLe32(v, 0, static_cast<uint32_t>(v.size() - 1)); }, true},
      {"digest", [](std::vector<uint8_t>& v) { v[100] ^= 1; }, false},
      {"version", [](std::vector<uint8_t>& v) { v[20] = 2; }, true},
      {"data length low bits", [](std::vector<uint8_t>& v) { v[28] ^= 1; }, true},
      {"signature beyond the record", [](std::vector<uint8_t>& v) { v[24] = 0xFF; v[25] = 0xFF; }, true},
      {"field names beyond the record", [](std::vector<uint8_t>& v) { v[30] = 0xFF; v[31] = 0xFF; }, true},
      {"comment count above the texts", [=](std::vector<uint8_t>& v) { PutLe32(v, comments, 4); }, true},
      {"comment count below the texts", [=](std::vector<uint8_t>& v) { PutLe32(v, comments, 2); }, true},
      {"comment bytes beyond the record", [=](std::vector<uint8_t>& v) { PutLe32(v, comments + 4, 0xFFFFFFF0u); }, true},
      {"comment bytes without final NUL", [=](std::vector<uint8_t>& v) { PutLe32(v, comments + 4, 13); }, true},
      {"cut short", [](std::vector<uint8_t>& v) { v.resize(v.size() - 3); PutLe32(v, 0, static_cast<uint32_t>(v.size())); }, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> v = *good;
    c.change(v);
    // Resealing makes the digest match again, so the rejection has to come from the check on the
    // changed field. The digest case leaves it out on purpose.
    if (c.reseal) SealInner(v);
    EXPECT_FALSE(store::ParseInnerRecord(v)) << c.what;
  }
  // Fixed part only, cut at every length.
  for (size_t n = 0; n < 124; n += 13) {
    std::vector<uint8_t> v(good->begin(), good->begin() + static_cast<long>(n));
    EXPECT_FALSE(store::ParseInnerRecord(v)) << n;
  }
}

TEST(BinaryRecord, ReferenceIdLongerThan63BytesRejects) {
  SealRecord r;
  r.storeByReference = true;
  r.sealId = "ID";
  auto inner = store::WriteInnerRecord(r);
  ASSERT_TRUE(inner);
  // Replace the 2-byte id by 64 bytes.
  inner->resize(inner->size() - 2);
  // The id is the last part of this record, because the zoom was left at its default and adds no
  // bytes.
  inner->insert(inner->end(), 64, 'x');
  (*inner)[28] = 64;
  PutLe32(*inner, 0, static_cast<uint32_t>(inner->size()));
  // Byte 28, the low byte of the length, is covered by the digest and has to be set before this
  // call.
  SealInner(*inner);
  // Lengths and digest agree here, so the limit of 63 bytes is the one reason left to reject.
  EXPECT_FALSE(store::ParseInnerRecord(*inner));
  (*inner)[28] = 63;
  inner->pop_back();
  PutLe32(*inner, 0, static_cast<uint32_t>(inner->size()));
  SealInner(*inner);
  // The same record with one byte less is accepted, which shows that the patching above is sound.
  EXPECT_TRUE(store::ParseInnerRecord(*inner));
}

TEST(BinaryRecord, EnvelopeIsChecked) {
  SealRecord r;
  r.sealData = Bytes("LAES");
  auto good = store::WriteBinarySealRecord(r, 9);
  ASSERT_TRUE(good);
  struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"T above the bytes", [](std::vector<uint8_t>& v) { PutLe32(v, 0, static_cast<uint32_t>(v.size() + 1)); }},
      {"T below 46", [](std::vector<uint8_t>& v) { PutLe32(v, 0, 45); }},
      {"version", [](std::vector<uint8_t>& v) { v[20] = 0; }},
      {"digest", [](std::vector<uint8_t>& v) { v[40] ^= 0x80; }},
      {"wrong key", [](std::vector<uint8_t>& v) { v[22] = 10; }},
  };
  // Nothing is resealed here. The envelope's digest covers the body from byte 28 on, so a changed
  // version or key number leaves it valid and must be caught by other means.
  for (const auto& c : cases) {
    std::vector<uint8_t> v = *good;
    c.change(v);
    EXPECT_FALSE(store::ReadBinarySealRecord(v)) << c.what;
  }
  std::vector<uint8_t> trailing = *good;
  trailing.push_back(0);
  // T states where the envelope ends and further bytes are ignored. An inner record is stricter:
  // its S has to equal the number of bytes.
  EXPECT_TRUE(store::ReadBinarySealRecord(trailing));
}

TEST(BinaryRecord, DecompressionStopsAtTheStatedLength) {
  // An envelope whose member inflates to far more than its S: rejected
  // without inflating the rest.
  SealRecord r;
  r.sealData = Bytes("LAES");
  auto inner = store::WriteInnerRecord(r);
  ASSERT_TRUE(inner);
  std::vector<uint8_t> padded = *inner;
  // 8 MiB of zeros follow the record, while the S inside it still states the short length.
  padded.resize(padded.size() + (size_t{8} << 20), 0);
  std::vector<uint8_t> body = crypto::GzipCompress(padded);
  std::vector<uint8_t> key = crypto::SaltedKey(settings::Builtin().storeRecordKeyTable, 7);
  // The compressed body is put through the decipher direction before it is stored, and a result of
  // 0 means success.
  ASSERT_EQ(crypto::DesDecipherInPlace(body, key), 0);
  // The header has 28 bytes: T in 0 to 3, the MD5 value in 4 to 19, the version in byte 20 and the
  // key number in byte 22.
  std::vector<uint8_t> env(28, 0);
  env.insert(env.end(), body.begin(), body.end());
  PutLe32(env, 0, static_cast<uint32_t>(env.size()));
  crypto::Md5Value md5 = crypto::Md5Digest(std::span<const uint8_t>(env).subspan(28));
  std::copy(md5.begin(), md5.end(), env.begin() + 4);
  // Version and key number have to be valid, with the key number equal to the 7 used above.
  // Otherwise the envelope would be rejected before its length limit is reached.
  env[20] = 1;
  env[22] = 7;
  EXPECT_FALSE(store::ReadBinarySealRecord(env));
}

// ---- binary page data ----

store::BinaryPage SamplePage() {
  store::BinaryPage page;
  // A second bit is set next to the protected flag to show that the whole flags value survives.
  page.flags = store::kPageProtectedFlag | 0x01;
  page.protectPwdDigest = {0xAA, 0xBB, 0xCC};
  page.entries.push_back({"anchor", "one", Filled(50, 1)});
  // An empty anchor together with an empty record is a valid entry.
  page.entries.push_back({"", "two", {}});
  // 63 bytes is the longest anchor and name, which leaves one byte of each 64-byte slot for the
  // NUL.
  page.entries.push_back({std::string(63, 'a'), std::string(63, 'n'), Filled(3, 2)});
  return page;
}

TEST(BinaryPage, RoundTripUnscramblesTheDigest) {
  auto bytes = store::WriteBinaryPage(SamplePage());
  ASSERT_TRUE(bytes);
  // The digest is stored scrambled.
  std::array<uint8_t, 20> stored{};
  // The password digest takes bytes 32 to 51, the end of the 52-byte page header.
  std::copy(bytes->begin() + 32, bytes->begin() + 52, stored.begin());
  EXPECT_NE(stored, SamplePage().protectPwdDigest);
  auto page = store::ReadBinaryPage(*bytes);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->protectPwdSet());
  EXPECT_EQ(page->flags, SamplePage().flags);
  EXPECT_EQ(page->protectPwdDigest, SamplePage().protectPwdDigest);
  ASSERT_EQ(page->entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(page->entries[i].name, SamplePage().entries[i].name);
    EXPECT_EQ(page->entries[i].anchorId, SamplePage().entries[i].anchorId);
    EXPECT_EQ(page->entries[i].record, SamplePage().entries[i].record);
  }
}

TEST(BinaryPage, NameSlotWithoutNulIsCutTo63Bytes) {
  auto bytes = store::WriteBinaryPage(SamplePage());
  ASSERT_TRUE(bytes);
  // Entry 1 starts at 52; its name slot at 52 + 4 + 64.
  std::fill(bytes->begin() + 52 + 68, bytes->begin() + 52 + 132, 'z');
  crypto::Md5Value md5 = crypto::Md5Digest(std::span<const uint8_t>(*bytes).subspan(20));
  std::copy(md5.begin(), md5.end(), bytes->begin() + 4);
  auto page = store::ReadBinaryPage(*bytes);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries[0].name, std::string(63, 'z'));
}

TEST(BinaryPage, BadLengthsVersionOrDigestReject) {
  auto good = store::WriteBinaryPage(SamplePage());
  ASSERT_TRUE(good);
  // The page digest is laid out like that of an inner record: stored in bytes 4 to 19, covering
  // everything from byte 20.
  auto reseal = [](std::vector<uint8_t>& v) {
    crypto::Md5Value md5 = crypto::Md5Digest(std::span<const uint8_t>(v).subspan(20));
    std::copy(md5.begin(), md5.end(), v.begin() + 4);
  };
  struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool reseal;
  } cases[] = {
      {"L above the bytes", [](std::vector<uint8_t>& v) { PutLe32(v, 0, static_cast<uint32_t>(v.size() + 1)); }, false},
      {"L below the header", [](std::vector<uint8_t>& v) { PutLe32(v, 0, 51); }, false},
      {"version", [](std::vector<uint8_t>& v) { v[20] = 2; }, true},
      {"digest", [](std::vector<uint8_t>& v) { v[60] ^= 1; }, false},
      {"one more entry than present", [](std::vector<uint8_t>& v) { v[22] = 4; }, true},
      {"entry shorter than its header", [](std::vector<uint8_t>& v) { PutLe32(v, 52, 131); }, true},
      {"entry beyond L", [](std::vector<uint8_t>& v) { PutLe32(v, 52, 0x7FFFFFFF); }, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> v = *good;
    c.change(v);
    // The cases sit one step past a limit where possible: 51 against the 52-byte header, 131
    // against the 132-byte entry header, 4 entries where 3 are present.
    if (c.reseal) reseal(v);
    EXPECT_FALSE(store::ReadBinaryPage(v)) << c.what;
  }
  // L shorter than the bytes: what follows L is not part of the page.
  std::vector<uint8_t> longer = *good;
  longer.push_back(1);
  EXPECT_TRUE(store::ReadBinaryPage(longer));
  for (size_t n = 0; n < 52; n += 7) {
    EXPECT_FALSE(store::ReadBinaryPage(std::span<const uint8_t>(good->data(), n))) << n;
  }
}

TEST(BinaryPage, WriterRefusesDuplicatesAndLongNames) {
  struct {
    const char* what;
    std::function<void(store::BinaryPage&)> change;
  } cases[] = {
      {"duplicate", [](store::BinaryPage& p) { p.entries.push_back({"", "one", {}}); }},
      {"long name", [](store::BinaryPage& p) { p.entries[0].name = std::string(64, 'n'); }},
      {"long anchor", [](store::BinaryPage& p) { p.entries[0].anchorId = std::string(64, 'a'); }},
  };
  // The duplicate has a different anchor from the first "one", so names must be unique on the page
  // as a whole, not per anchor.
  for (const auto& c : cases) {
    store::BinaryPage page = SamplePage();
    c.change(page);
    std::string why;
    EXPECT_FALSE(store::WriteBinaryPage(page, &why)) << c.what;
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace velumar::testing

namespace velumar::testing {
namespace {

// The seeds of the fuzz targets reach past the digests into the records.
TEST(StoreFuzzSeeds, SeedsAreReadableRecords) {
  std::string root = std::string(VELUMAR_SOURCE_DIR) + "/fuzz/corpus/";
  auto file = [&](const std::string& name) {
    std::ifstream in(root + name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ASSERT_ macros return without a value and cannot be used in a lambda that returns one. A
    // missing file therefore records a failure and yields an empty vector.
    EXPECT_FALSE(v.empty()) << name;
    if (!v.empty()) v.erase(v.begin());  // the harness's mode byte
    return v;
  };
  for (const char* name : {"inner_all_parts.bin", "inner_canvas.bin", "inner_by_reference.bin"}) {
    EXPECT_TRUE(store::ParseInnerRecord(file(std::string("store_seal_record/") + name))) << name;
  }
  auto all = store::ParseInnerRecord(file("store_seal_record/inner_all_parts.bin"));
  ASSERT_TRUE(all);
  // The count and the zoom match FullRecord, which shows that the parts were read and not merely
  // accepted.
  EXPECT_EQ(all->comments.size(), 3u);
  EXPECT_EQ(all->zoom, 150);
  EXPECT_TRUE(store::ReadBinarySealRecord(file("store_seal_record/envelope.bin")));
  auto page = store::ReadBinaryPage(file("store_binary_page/one_seal.bin"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 1u);
  // The record of a page entry is itself a sealed envelope, so this seed leads through the page
  // into the seal record.
  EXPECT_TRUE(store::ReadBinarySealRecord(page->entries[0].record));
}

}  // namespace
}  // namespace velumar::testing
