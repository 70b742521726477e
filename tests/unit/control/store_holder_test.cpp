// Reading stored records into holders (text and binary, with real seal data,
// real certificates and signatures made by the openssl command), the seal
// check, what GetStoreData writes back, and a 500-seal page round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "control/render/canvas.h"
#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/html_digest.h"
#include "control/store/pack.h"
#include "control/store/text_record.h"
#include "handwriting/ink.h"
#include "platform/bytes.h"
#include "store_fixture.h"
#include "support/builtin_scope.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

using com::S_OK;
namespace store = control::store;

std::string B64(const std::vector<uint8_t>& v) { return crypto::Base64Encode(v); }

// Records the events fired from the master's connection point.
struct EventLog : com::EventSink {
  std::vector<std::pair<com::DISPID, std::string>> events;
  // An event without arguments is logged with an empty string. Otherwise the first argument is
  // read as a BSTR and stored as UTF-8, so this sink fits events whose first argument is a string,
  // such as the seal name sent on removal.
  void OnEvent(com::DISPID id, std::span<const com::Variant> args) override {
    events.emplace_back(id, args.empty() ? "" : text::Utf16ToUtf8(args[0].bstr()));
  }
};

// Encodes each record and puts them into one page in the order given. With distinct names and an
// empty list before SetStore, the position in `seals` is therefore also the index to pass to
// ShowEntry. value() throws on data the writers refuse, which ends the test before the control
// sees the page.
std::string PageOf(std::vector<std::pair<std::string, control::SealRecord>> seals) {
  store::BinaryPage page;
  for (auto& [name, record] : seals) {
    page.entries.push_back({"", name, store::WriteBinarySealRecord(record, 21).value()});
  }
  return B64(store::WriteBinaryPage(page).value());
}

class StoreHolder : public StoreFixture {
 protected:
  // Set in the constructor because SetUp, which googletest calls afterwards, builds the page from
  // pageFields. A test body would be too late, as the page is loaded by then.
  StoreHolder() { pageFields = "<input name=note value=hello>"; }

  // Caption room added to the seal's own size. With kCaptionRoomBeside a 40 x 30 seal is expected
  // as 120 x 30; with just kCaptionStripBelow it is 40 x 50.
  int32_t ExtraWidth() { return (process.options() & option::kCaptionRoomBeside) != 0 ? 80 : 0; }
  int32_t ExtraHeight() {
    uint32_t o = process.options();
    // The room beside wins: when both options are set the extra height is 0, so a holder gets one
    // kind of caption room and not both.
    return (o & option::kCaptionRoomBeside) == 0 && (o & option::kCaptionStripBelow) != 0 ? 20 : 0;
  }
};

// One full round: SetStore files the raw record as an entry, ShowEntry reads it into a holder, and
// GetStore writes text from that holder. Parsing this text again and comparing it with the first
// values shows what survives the trip.
TEST_F(StoreHolder, TextRecordLoadsAndIsWrittenAgain) {
  std::vector<uint8_t> data = MakeSealData("SID-1");
  ASSERT_FALSE(data.empty());
  TextRecordSpec s;
  s.sealData = B64(data);
  s.name = "one";
  s.anchor = "a1";
  SetStore(TextRecord(s));
  bool loaded = false;
  control::WebObjectImpl& h = ShowEntry(0, &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(m().seals[0].record.empty());  // released once read
  EXPECT_EQ(h.record.sealId, "SID-1");       // taken from the seal data
  EXPECT_EQ(h.record.sealData, data);
  EXPECT_NE(h.record.picture, nullptr);
  // This is the display size set by MakeSealData, not the 4 x 3 pixels of the picture itself.
  EXPECT_EQ(h.imageWidth, 40);
  EXPECT_EQ(h.imageHeight, 30);
  EXPECT_EQ(h.posX, 10);
  EXPECT_EQ(h.posY, 20);
  // ShowEntry placed the element at left 7 before reading the record, so a 10 here must come from
  // seal_x.
  EXPECT_EQ(h.holderElement->StylePixel("left"), 10);
  EXPECT_EQ(h.holderElement->StylePixel("width"), 40 + ExtraWidth());
  EXPECT_EQ(h.holderElement->StylePixel("height"), 30 + ExtraHeight());
  EXPECT_EQ(h.currentUser, "alice");
  EXPECT_EQ(h.record.keySerial, "0102-0304");
  EXPECT_TRUE(h.record.digestSigned);
  EXPECT_TRUE(h.pageRole);

  // The entry's own bytes were released on reading, so this text cannot be an echo of the input;
  // it has to be built from what the holder now keeps.
  std::string again = GetStore();
  auto slices = store::SplitTextStoreData(again);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].name, "one");
  EXPECT_EQ(slices[0].anchorId, "a1");
  control::SealRecord back = store::ParseTextRecord(slices[0].record, 0);
  EXPECT_EQ(back.sealData, data);
  EXPECT_EQ(back.sealId, "SID-1");
  EXPECT_EQ(back.posX, 10);
  EXPECT_EQ(back.currentUser, "alice");
  EXPECT_EQ(back.keySerial, "0102-0304");
}

// The three bad records fail for different reasons: seal data without a marker, data that starts
// with LAES but cannot be read further, and a seal id with no data beside it. The good record
// comes last, which also shows that earlier failures do not stop later reads.
TEST_F(StoreHolder, AFailedRecordRemovesOnlyItsHolderAndIsKept) {
  TextRecordSpec noMarker;
  noMarker.name = "bad";
  noMarker.sealData = B64(Bytes("no marker in here"));
  TextRecordSpec notSealData;
  notSealData.name = "junk";
  notSealData.sealData = B64(Bytes("LAES but not seal data"));
  TextRecordSpec byReference;  // the seal server is not reached yet
  byReference.name = "far";
  byReference.sealId = "REMOTE-1";
  TextRecordSpec good;
  good.name = "good";
  good.sealData = B64(MakeSealData("G"));
  std::string text =
      TextRecord(noMarker) + TextRecord(notSealData) + TextRecord(byReference) + TextRecord(good);
  SetStore(text);
  // The sink is attached before the first ShowEntry because the removal events fire while the
  // records are being read.
  auto log = std::make_shared<EventLog>();
  m().events().Advise(log);
  for (size_t i = 0; i < 4; ++i) {
    bool loaded = true;
    control::WebObjectImpl& h = ShowEntry(i, &loaded);
    EXPECT_EQ(loaded, i == 3) << i;
    EXPECT_EQ(h.deleted, i != 3) << i;
    EXPECT_EQ(h.holderElement->StyleProperty("visibility").value_or(""), i != 3 ? "hidden" : "")
        << i;
  }
  EXPECT_TRUE(m().IsLive(m().seals[3]));
  std::vector<std::pair<com::DISPID, std::string>> removed = {{3, "bad"}, {3, "junk"}, {3, "far"}};
  EXPECT_EQ(log->events, removed);  // NotifyDelSeal for each rejected record
  // The failed ones go back as they came, in list order; the live one is written anew.
  std::string out = GetStore();
  // The failed entries stand first in the list, so their text must be the exact start of the
  // output. Comparing bytes and not parsed fields also catches a record that was decoded and
  // encoded again with equal values.
  std::string kept = TextRecord(noMarker) + TextRecord(notSealData) + TextRecord(byReference);
  ASSERT_GE(out.size(), kept.size());
  EXPECT_EQ(out.substr(0, kept.size()), kept);
  auto slices = store::SplitTextStoreData(out);
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(slices[3].name, "good");
  // A user's removal is a removal: the seal is gone from the next save.
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("good")}).number(), 0);
  // Two kinds of deletion differ here: a holder marked deleted by a failed read keeps its entry in
  // the save, while DelSeal takes the entry out of it.
  EXPECT_EQ(GetStore(), kept);
}

TEST_F(StoreHolder, BinaryRecordLoads) {
  control::SealRecord r;
  r.sealData = MakeSealData("BIN-1");
  // The zoom is a percentage of the display size: 40 * 150 / 100 gives the width of 60 expected
  // below, before any caption room.
  r.zoom = 150;
  r.currentUser = "carol";
  r.comments = {"c1", "c2"};
  // Field names match without case, so "NOTE" finds the page's field `note`, while "gone" finds
  // nothing. One usable field is enough to set hasLockableFields.
  r.fieldList = {"NOTE", "gone"};
  r.positionLocked = true;
  r.sequenceNo = 5;
  r.sealTime = 1700000000;
  r.placeTime = 1600000000;
  r.sealPwdSet = true;  // a key cache that single-seal data without password ignores
  SetStore(PageOf({{"b1", r}}));
  bool loaded = false;
  control::WebObjectImpl& h = ShowEntry(0, &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(h.posX, 7);  // not moved: the <div>'s own position
  EXPECT_EQ(h.posY, 9);
  EXPECT_FALSE(h.moved);
  EXPECT_EQ(h.zoom, 150);
  EXPECT_EQ(h.holderElement->StylePixel("width"), 60 + ExtraWidth());
  EXPECT_EQ(h.currentUser, "carol");
  EXPECT_EQ(h.comments, r.comments);
  EXPECT_TRUE(h.positionLocked);
  EXPECT_EQ(h.sequenceNo, 5);
  EXPECT_EQ(h.record.sealId, "BIN-1");
  EXPECT_EQ(h.record.sealTime, 1700000000);
  EXPECT_EQ(h.record.placeTime, 1600000000);
  ASSERT_EQ(h.fieldList.size(), 2u);
  EXPECT_EQ(h.fieldList[0].state, 1);  // on the page and lockable
  EXPECT_EQ(h.fieldList[1].state, 0);  // not on the page
  EXPECT_TRUE(h.hasLockableFields);
}

TEST_F(StoreHolder, ABadRecordInsideGoodPageDataFailsAlone) {
  control::SealRecord good;
  good.sealData = MakeSealData("OK");
  std::vector<uint8_t> bytes = store::WriteBinarySealRecord(good, 4).value();
  std::vector<uint8_t> broken = bytes;
  // One flipped bit spoils the record. The page is written around the spoiled bytes afterwards, so
  // the page's own digest is right and SetStoreData takes both entries with result 0. The damage
  // shows up when LoadEntryRecord reads the first entry.
  broken[40] ^= 1;
  store::BinaryPage page;
  page.entries.push_back({"", "broken", broken});
  page.entries.push_back({"", "fine", bytes});
  int result = -1;
  SetStore(B64(store::WriteBinaryPage(page).value()), &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(m().seals.size(), 2u);
  bool loaded = true;
  EXPECT_TRUE(ShowEntry(0, &loaded).deleted);
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(ShowEntry(1, &loaded).deleted);
  EXPECT_TRUE(loaded);
}

TEST_F(StoreHolder, CanvasRecords) {
  control::SealRecord canvas;
  canvas.isImageSeal = canvas.isCanvasImage = true;
  canvas.canvasWidth = 300;
  canvas.canvasHeight = 200;
  canvas.signature = {1, 2, 3};
  canvas.certificate = {4};
  // Copied after the other fields are set, so the ink data is the one difference between the two
  // records, and whatever differs between their holders comes from it.
  control::SealRecord inked = canvas;
  inked.inkData = {9};
  SetStore(PageOf({{"short", canvas}, {"inked", inked}}));
  bool loaded = false;
  control::WebObjectImpl& bare = ShowEntry(0, &loaded);
  ASSERT_TRUE(loaded);  // accepted without a picture
  EXPECT_EQ(bare.imageWidth, 0);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("short")}).number(), -121);  // no canvas
  control::WebObjectImpl& drawn = ShowEntry(1, &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(drawn.imageWidth, 300);
  EXPECT_EQ(drawn.imageHeight, 200);
  ASSERT_NE(drawn.canvas, nullptr);  // a white surface: the one byte holds no stroke
  EXPECT_EQ(drawn.canvas->surface().width(), 300);
  // There is no stroke to take a colour from, so the caption has this grey. The next test draws a
  // stroke and expects that stroke's colour instead.
  EXPECT_EQ(drawn.canvas->CaptionColour(), 0xC0C0C0u);
}

TEST_F(StoreHolder, CanvasRecordsRenderTheirInkAndKeepItsBytes) {
  // Target rect (0, 0, 30, 40), one blue stroke (10, 20, w3) -> (25, 30, w4).
  const std::vector<uint8_t> ink = {0, 0, 0, 0, 30, 0, 40, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0,
                                    2, 0, 20, 0, 3, 0, 10, 0, 20, 0, 4, 0, 25, 0, 30, 0};
  // The records made here share their ink and differ in canvas size, so the size alone decides
  // whether a picture is made.
  auto canvasOf = [&](uint16_t w, uint16_t h) {
    control::SealRecord r;
    r.isImageSeal = r.isCanvasImage = true;
    r.canvasWidth = w;
    r.canvasHeight = h;
    r.inkData = ink;
    return r;
  };
  // 65535 is the largest side a uint16_t can hold, and squared it gives 4,294,836,225 pixels.
  // Entry 0 is the one that gets a canvas; entries 1 and 2 are checked in the loop at the end.
  SetStore(PageOf({{"ink", canvasOf(60, 40)}, {"flat", canvasOf(60, 0)}, {"huge", canvasOf(65535, 65535)}}));
  bool loaded = false;
  control::WebObjectImpl& h = ShowEntry(0, &loaded);
  ASSERT_TRUE(loaded);
  ASSERT_NE(h.canvas, nullptr);
  // Draws the same ink apart from the control, onto a white surface of the same size, as the
  // picture to compare with. `b` draws into the pixels of `want`, so `want` is read after
  // RenderInk.
  handwriting::InkStore reference;
  ASSERT_TRUE(reference.Parse(ink));
  gdi::Surface want = *gdi::Surface::Create(60, 40, gdi::kWhite);
  handwriting::PixelBuffer b = handwriting::PixelBuffer::Of(want);
  reference.RenderInk(b, 0, 0, 100);
  EXPECT_EQ(std::vector<uint8_t>(h.canvas->surface().bits().begin(), h.canvas->surface().bits().end()),
            std::vector<uint8_t>(want.bits().begin(), want.bits().end()));
  // Guards against two blank surfaces comparing equal: the stroke starts at (10, 20), so that
  // pixel must not be white.
  EXPECT_NE(want.Pixel(10, 20), gdi::kWhite);
  // Blue stands in the highest of the three colour bytes, the order of a GDI colour value.
  EXPECT_EQ(h.canvas->CaptionColour(), 0xFF0000u);
  EXPECT_EQ(h.record.inkData, ink);
  // A zero side or a surface past the cap: accepted, without picture.
  for (size_t i : {size_t{1}, size_t{2}}) {
    control::WebObjectImpl& none = ShowEntry(i, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(none.canvas, nullptr);
    EXPECT_EQ(none.record.inkData, ink);
  }
}

TEST_F(StoreHolder, SignatureWithoutCertificateIsReadAsPkcs7) {
  control::SealRecord r;
  r.sealData = MakeSealData("P");
  r.signature = std::vector<uint8_t>(100, 0x30);  // no message at all
  SetStore(PageOf({{"p", r}}));
  control::WebObjectImpl& h = ShowEntry(0);
  // The missing certificate decides the kind of signature: these bytes are no PKCS#7 message, yet
  // the flag is set. The record still loads, and the bad bytes come to light in the seal check as
  // -210.
  EXPECT_TRUE(h.record.signatureIsPkcs7);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("p")}).number(), -210);  // never valid
  // Text: a seal without signature passes the seal check.
  TextRecordSpec unsigned_;
  unsigned_.name = "u";
  unsigned_.sealData = B64(MakeSealData("U"));
  // SetStoreData adds to the list and does not replace it, so this seal becomes entry 1 behind
  // "p".
  SetStore(TextRecord(unsigned_));
  ShowEntry(1);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("u")}).number(), 0);
}

// ---- with a real signer ----

class StoreSigned : public StoreHolder {
 protected:
  // googletest runs this once for the suite, so one key and certificate serve the tests through
  // the static pointers. The directory comes first because MakeSigner is given it, and
  // TearDownTestSuite deletes the two in reverse order.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    signer_ = new TestSigner(MakeSigner(*dir_, "seal", 1024, "/CN=Seal Owner/O=Velumar Test"));
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete dir_;
  }

  // A PKCS#7 message with `content` embedded, signed with SHA-1 and no attributes.
  std::vector<uint8_t> Pkcs7(const std::vector<uint8_t>& content) {
    // -nodetach embeds the content, and -binary keeps openssl from rewriting line ends, which
    // would alter a digest that happens to contain the byte 0x0A. Each call overwrites the same
    // files, so the result is read back before returning.
    WriteAll(*dir_ / "content.bin", content);
    EXPECT_EQ(Sh("openssl smime -sign -binary -nodetach -noattr -md sha1 -outform DER -in '" +
                 (*dir_ / "content.bin") + "' -signer '" + signer_->cert + "' -inkey '" +
                 signer_->key + "' -out '" + (*dir_ / "p7.der") + "'"),
              0);
    return ReadAll(*dir_ / "p7.der");
  }
  // A raw RSA SHA-1 signature over `data`, most significant byte first.
  std::vector<uint8_t> RawSignature(const std::vector<uint8_t>& data) {
    // openssl hashes the file itself, so callers pass the whole signed data and not its digest.
    WriteAll(*dir_ / "data.bin", data);
    EXPECT_EQ(Sh("openssl dgst -sha1 -sign '" + signer_->key + "' -out '" + (*dir_ / "raw.sig") +
                 "' '" + (*dir_ / "data.bin") + "'"),
              0);
    return ReadAll(*dir_ / "raw.sig");
  }
  std::vector<uint8_t> CertificateDer() { return ReadAll(signer_->certDer); }

  static TempDir* dir_;
  static TestSigner* signer_;
};
TempDir* StoreSigned::dir_ = nullptr;
TestSigner* StoreSigned::signer_ = nullptr;

TEST_F(StoreSigned, Pkcs7SealCheckAndTheFailureBox) {
  // The digest of the page as a text-record seal will compute it.
  control::WebObjectImpl& probe = AddHolder("probe").impl();
  // HtmlDigest works on a holder, so the probe exists just to learn the page's digest before a
  // record has to carry it.
  std::array<uint8_t, 20> digest{};
  ASSERT_EQ(store::HtmlDigest(probe, digest), 0);
  // The probe's entry stays in the list as index 0 after its removal, which is why the two records
  // are shown as entries 1 and 2.
  Call(master(), "DelSeal", {Arg("probe")});
  std::vector<uint8_t> digestBytes(digest.begin(), digest.end());

  TextRecordSpec s;
  s.name = "signed";
  s.digest = B64(digestBytes);
  s.signature = B64(Pkcs7(digestBytes));
  s.sealData = B64(MakeSealData("S"));
  TextRecordSpec longContent = s;  // a message whose content is 21 bytes
  longContent.name = "long";
  // The same 20 bytes with a zero appended. The message is properly signed, but its content is not
  // exactly the digest, so the check must answer -210.
  std::vector<uint8_t> longer = digestBytes;
  longer.push_back(0);
  longContent.signature = B64(Pkcs7(longer));
  SetStore(TextRecord(s) + TextRecord(longContent));
  control::WebObjectImpl& h = ShowEntry(1);
  ShowEntry(2);
  EXPECT_TRUE(h.record.signatureIsPkcs7);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("signed")}).number(), 0);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("long")}).number(), -210);
  // Even the -210 failure opened no box; the change of page data below does.
  EXPECT_TRUE(ui.shown.empty());

  // Editing a field changes the page digest, so a seal that has just passed now answers -293, and
  // exactly one message box opens.
  doc->ElementsByName("note")[0]->liveValue = "changed";
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("signed")}).number(), -293);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "message");
  // The box holds its texts in the process's ANSI code page, so they are converted before being
  // compared with the UTF-8 literals of this source.
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].title), "验证失败");
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].text), "页面数据验证未通过，指定域数据可能被修改");
  EXPECT_EQ(ui.shown[0].icon, ui::Icon::Warning);
  // An empty name checks the page's seals together. The answer is -293 here, although "long" gave
  // -210 when it was checked by name above.
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("")}).number(), -293);
}

TEST_F(StoreSigned, RawSignatureOverSealDataAndTime) {
  control::SealRecord r;
  r.sealData = MakeSealData("R");
  r.sealTime = 1700000123;
  r.certificate = CertificateDer();
  std::vector<uint8_t> signedData = r.sealData;
  // The seal time follows the seal data as four bytes, lowest first: 1700000123 is 0x6553F17B, so
  // 7B F1 53 65 is appended. In another byte order the signature would not match what the control
  // checks.
  for (int i = 0; i < 4; ++i) signedData.push_back(static_cast<uint8_t>(r.sealTime >> (8 * i)));
  r.signature = RawSignature(signedData);
  // Keeps the signature but moves the time on by one second. The four time bytes then start with
  // 7C instead of 7B, so the signature no longer fits and the check must give some non-zero code.
  control::SealRecord wrongTime = r;
  wrongTime.sealTime += 1;
  SetStore(PageOf({{"raw", r}, {"late", wrongTime}}));
  control::WebObjectImpl& h = ShowEntry(0);
  ShowEntry(1);
  // With a certificate in the record the signature is taken as raw, the opposite of the record
  // without one in SignatureWithoutCertificateIsReadAsPkcs7.
  EXPECT_FALSE(h.record.signatureIsPkcs7);
  EXPECT_EQ(h.record.ownerName, "Seal Owner");
  EXPECT_FALSE(h.record.keySerial.empty());
  EXPECT_NE(h.record.keyDn.find("Velumar Test"), std::string::npos);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("raw")}).number(), 0);
  EXPECT_NE(Call(master(), "VerifySeal", {Arg("late")}).number(), 0);
}

TEST_F(StoreSigned, CertificateNames) {
  control::SealRecord r;
  r.sealData = MakeSealData("N");
  r.certificate = CertificateDer();
  // One byte is no valid signature, and neither are the two in the text record: the owner names
  // are read from the certificate without the signature having to hold.
  r.signature = {1};
  TextRecordSpec s;
  s.name = "t";
  s.cert = B64(CertificateDer());
  s.signature = B64({1, 2});
  s.sealData = B64(MakeSealData("T"));
  // After both calls b is entry 0, c is entry 1 and t is entry 2. Entry 1 stays unread until the
  // end because the key serial is settled while a record is read, and the certificate user has to
  // be set by then.
  SetStore(PageOf({{"b", r}, {"c", r}}));
  SetStore(TextRecord(s));
  control::WebObjectImpl& binary = ShowEntry(0);
  control::WebObjectImpl& text = ShowEntry(2);
  EXPECT_EQ(binary.record.ownerName, "Seal Owner");
  EXPECT_EQ(text.record.ownerName, "Seal Owner");
  EXPECT_NE(binary.record.keyDn.find("Seal Owner"), std::string::npos);
  EXPECT_EQ(text.record.keyDn, binary.record.keyDn);
  EXPECT_EQ(text.record.keySerial, "0102-0304");  // text keeps its cert_id
  std::string serial = binary.record.keySerial;   // binary: the certificate's serial
  EXPECT_FALSE(serial.empty());
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEFabcdef -"), std::string::npos) << serial;
  // With a certificate user on the master, that user is the key serial.
  process.options() |= option::kServerMode;
  Call(master(), "SetCurrCertUser", {Arg("cert user")});
  ASSERT_EQ(m().certUser, "cert user");
  EXPECT_EQ(ShowEntry(1).record.keySerial, "cert user");
}

// A seal store on a page whose other pictures leave less room than the
// store's record list: ShowWebSeals goes on with the others, the store's
// seal is kept hidden without picture, and the next save writes it back as a
// run with room does (a binary record) or as it came (a text record). Later
// calls on its holder work as on any holder; a removal takes it out.
TEST_F(StoreSigned, ASealStoreRefusedAtItsRecordListIsSavedAsWithRoom) {
  sources::SealPicture picture;
  picture.width = 40;
  picture.height = 30;
  picture.stride = sources::SealRowBytes(40, 24);
  picture.bytes.assign(picture.stride * picture.height, 0x40);
  sources::StoreListBuilder builder;
  ASSERT_TRUE(builder.AddSeal(10, 0, "STORE-ID", "stored", 0, 0, picture, 24));
  sources::StoreKey key;
  key.selector = 9;
  const std::vector<uint8_t> storeData = sources::WriteSealStore(builder.Finish(), key, 9000);
  // Size of the store's record list, read from the 32-bit value at byte 40 of the data. The memory
  // limit in the tight run is worked out from it.
  const size_t listBytes = velumar::bytes::View(storeData).u32(40);

  control::SealRecord other;  // a large single seal, raw-signed over its data and time
  other.sealData = MakeSealData("OTHER", 400);
  other.sealTime = 1700000123;
  other.certificate = CertificateDer();
  std::vector<uint8_t> signedData = other.sealData;
  for (int i = 0; i < 4; ++i) signedData.push_back(static_cast<uint8_t>(other.sealTime >> (8 * i)));
  other.signature = RawSignature(signedData);
  // Bytes the large seal's picture will occupy: three rows of 400 pixels at 24 bits.
  const size_t otherPicture = sources::SealRowBytes(400, 24) * 3;
  control::SealRecord stored;
  stored.sealData = storeData;
  stored.currentUser = "dave";
  control::SealRecord last;
  last.sealData = MakeSealData("LAST");
  const std::string binaryPage = PageOf({{"other", other}, {"stored", stored}, {"last", last}});
  TextRecordSpec textStore;
  textStore.name = "tstore";
  textStore.sealData = B64(storeData);
  const std::string textRecord = TextRecord(textStore);

  struct Run {
    std::map<std::string, std::string> saved;  // each seal's record by name
    std::vector<int32_t> checks;               // VerifySeal, VerifyDoc: other, all
  };
  testing::BuiltinScope builtin;
  // Loads the page anew, stores and shows the same records, and returns what was saved and what
  // the checks answered. The two runs differ in the memory limit alone, so a difference between
  // their results comes from it.
  auto run = [&](bool tight) {
    objects.clear();
    LoadPage(ObjectHtml("DVelumarSeal") + pageFields);
    // ShowWebSeals inserts the holder elements itself, and this handler gives each of them a
    // control. It is set after LoadPage because it belongs to the loaded document. Elements with
    // another class id are left without a control.
    doc->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
      if (!control::IsControlClassId(e.AttributeOr("classid"))) return;
      auto o = control::WebObject::Create(process);
      e.object = o;
      objects.push_back(o);
      o->SetClientSite(std::make_shared<TestSite>(&d, &e));
    };
    // Tight: after the large seal's picture, one byte short of the list.
    builtin->pictureMemoryMaxBytes =
        tight ? process.pictureBudget().used() + otherPicture + listBytes - 1 : SIZE_MAX;
    // In the tight run listBytes - 1 bytes are free once the large picture is held. That is too
    // little for the store's list, yet enough for the 4 x 3 picture of "last", so the order other,
    // stored, last matters.
    SetStore(binaryPage);
    SetStore(textRecord);
    EXPECT_EQ(Call(master(), "ShowWebSeals").number(), 0);
    Run r;
    const std::string saved = GetStore();
    for (const store::TextRecordSlice& slice : store::SplitTextStoreData(saved)) {
      // A slice ends before the closing marker. Adding it back makes a complete record that can be
      // compared byte for byte with the output of TextRecord.
      r.saved[slice.name.value_or("")] =
          std::string(slice.record) + std::string(store::kTextRecordClose);
    }
    for (const char* name : {"other", ""}) {
      r.checks.push_back(Call(master(), "VerifySeal", {Arg(name)}).number());
      r.checks.push_back(Call(master(), "VerifyDoc", {Arg(name)}).number());
    }
    return r;
  };
  const Run wide = run(false);
  ASSERT_EQ(wide.saved.size(), 4u);
  EXPECT_EQ(wide.checks[0], 0);
  // Runs second so that the tight page is the one left loaded; the holders and calls from here on
  // act on it.
  const Run tight = run(true);

  auto holder = [&](const char* name) -> control::WebObjectImpl& {
    control::SealEntry* e = m().FindLiveEntry(name);
    EXPECT_NE(e, nullptr) << name;
    return m().HolderOf(*e)->impl();
  };
  control::WebObjectImpl& hidden = holder("stored");
  EXPECT_EQ(hidden.record.picture, nullptr);
  EXPECT_EQ(hidden.holderElement->StyleProperty("visibility").value_or(""), "hidden");
  EXPECT_NE(holder("last").record.picture, nullptr) << "the seals after it are shown";
  EXPECT_NE(holder("other").record.picture, nullptr);
  EXPECT_EQ(holder("tstore").record.picture, nullptr);

  // A seal without picture must not change the answers, neither for "other" by name nor for the
  // page's seals together.
  EXPECT_EQ(tight.checks, wide.checks);
  EXPECT_EQ(tight.saved.at("other"), wide.saved.at("other"));
  EXPECT_EQ(tight.saved.at("last"), wide.saved.at("last"));
  EXPECT_EQ(tight.saved.at("stored"), wide.saved.at("stored"));
  // This seal came in as a binary record and goes out as text. Its data, id and user are also
  // compared with the input, since two runs could agree with each other and both be wrong.
  control::SealRecord back = store::ParseTextRecord(tight.saved.at("stored"), 0);
  EXPECT_EQ(back.sealData, storeData);
  EXPECT_EQ(back.sealId, "STORE-ID");
  EXPECT_EQ(back.currentUser, "dave");
  EXPECT_EQ(tight.saved.at("tstore"), textRecord);

  // The hidden holder takes later calls; a move is saved, a removal removes.
  EXPECT_EQ(Call(master(), "ShowSeal", {Arg("stored"), Arg(1)}).number(), 1);
  EXPECT_EQ(hidden.visible, 1);
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("stored"), Arg(33), Arg(44), Arg("")}).number(),
            0);
  std::string moved;
  // The save must carry the new position although no picture was ever made, with the seal data
  // still as it came in.
  const std::string afterMove = GetStore();
  for (const store::TextRecordSlice& slice : store::SplitTextStoreData(afterMove)) {
    if (slice.name == "stored") moved = slice.record;
  }
  EXPECT_EQ(store::ParseTextRecord(moved, 0).posX, 33);
  EXPECT_EQ(store::ParseTextRecord(moved, 0).sealData, storeData);
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("stored")}).number(), 0);
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("tstore")}).number(), 0);
  std::vector<std::string> names;
  const std::string afterRemoval = GetStore();
  for (const store::TextRecordSlice& slice : store::SplitTextStoreData(afterRemoval)) {
    names.push_back(slice.name.value_or(""));
  }
  // Both seals without picture are gone and the other two keep their list order.
  EXPECT_EQ(names, (std::vector<std::string>{"other", "last"}));
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("other")}).number(), 0);
}

// ---- a larger page ----

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  // Unsigned overflow wraps by definition, so a seed gives the same bytes on each platform. Bits
  // 16 to 23 are taken because the lowest bits of such a generator repeat after short periods.
  // Seed 0 first becomes 12345, and 12345 >> 16 makes the first byte 0.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

TEST_F(StoreHolder, FiveHundredSealsThroughPackAndSetStoreData) {
  constexpr size_t kSeals = 500;
  std::string text;
  std::vector<std::vector<uint8_t>> data(kSeals);
  for (size_t i = 0; i < kSeals; ++i) {
    // Mostly small seal data, every 50th seal 100 KiB, so the page stays quick
    // under the sanitizers.
    size_t size = i % 50 == 0 ? 100 * 1024 : 1024 + (i * 37) % 2048;
    // The four marker bytes count towards `size`, hence the size - 4 below. Record 0 gets 102400
    // bytes, record 1 gets 1024 + 37 = 1061, and the small ones stay between 1024 and 3071.
    data[i] = Bytes("LAES");
    std::vector<uint8_t> noise = Noise(size - 4, static_cast<uint32_t>(i));
    data[i].insert(data[i].end(), noise.begin(), noise.end());
    TextRecordSpec s;
    s.name = "seal" + std::to_string(i);
    s.anchor = i % 3 == 0 ? "" : "a" + std::to_string(i);
    // Runs from -700 for the first record to 797 for the last and is negative up to i = 233, so
    // the sign of a position has to survive packing too.
    s.x = static_cast<int>(i) * 3 - 700;
    s.y = static_cast<int>(i);
    s.user = "user" + std::to_string(i % 7);
    s.digest = B64(Noise(20, static_cast<uint32_t>(i + 1000)));
    // Even records have a 128-byte signature with a certificate, the raw form; odd ones have 900
    // bytes and no certificate. Both are noise, so packing must carry signatures without checking
    // them.
    if (i % 2 == 0) {
      s.signature = B64(Noise(128, static_cast<uint32_t>(i)));
      s.cert = B64(Noise(400, static_cast<uint32_t>(i)));
    } else {
      s.signature = B64(Noise(900, static_cast<uint32_t>(i)));
    }
    s.sealData = B64(data[i]);
    text += TextRecord(s);
  }
  std::vector<uint8_t> page;
  std::string error;
  store::PackOptions options;
  options.sealTime = 1700000000;
  options.placeTime = 1700000001;
  uint8_t k = 0;
  // Gives 1 to 67 in turn and then starts over, which covers many values while each run packs the
  // same bytes. `k` is captured by reference and so has to outlive the packing call.
  options.multiplier = [&k] { return static_cast<uint8_t>(k++ % 67 + 1); };
  ASSERT_TRUE(store::PackTextStoreData(text, options, page, error)) << error;
  int result = -1;
  SetStore(B64(page), &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(m().seals.size(), kSeals);
  std::vector<store::TextRecordSlice> slices = store::SplitTextStoreData(text);
  for (size_t i = 0; i < kSeals; ++i) {
    const control::SealEntry& e = m().seals[i];
    ASSERT_EQ(e.name, *slices[i].name);
    EXPECT_EQ(e.anchorId, slices[i].anchorId);
    // The entries have not been shown, so each still holds its binary record and can be decoded
    // here without a holder.
    std::optional<control::SealRecord> got = store::ReadBinarySealRecord(e.record);
    ASSERT_TRUE(got) << i;
    control::SealRecord want = store::ParseTextRecord(slices[i].record, 0);
    EXPECT_EQ(got->sealData, data[i]) << i;
    EXPECT_EQ(got->posX, want.posX);
    EXPECT_EQ(got->posY, want.posY);
    EXPECT_TRUE(got->moved);
    EXPECT_EQ(got->currentUser, want.currentUser);
    EXPECT_EQ(got->htmlDigest, want.htmlDigest);
    EXPECT_EQ(got->signature, want.signature);
    EXPECT_EQ(got->certificate, want.certificate);
    EXPECT_TRUE(got->digestSigned);
    // The text records carry no times; both values come from the pack options.
    EXPECT_EQ(got->sealTime, 1700000000);
    EXPECT_EQ(got->placeTime, 1700000001);
  }
}

TEST(StorePack, RefusesWhatTheBinaryFormCannotCarry) {
  // Applies one change to an otherwise plain record, so that a refusal can be traced to that
  // change.
  auto record = [](std::function<void(TextRecordSpec&)> change) {
    TextRecordSpec s;
    s.sealData = crypto::Base64Encode(Bytes("LAES"));
    change(s);
    return TextRecord(s);
  };
  // `message` is a fragment the error text has to contain. "AAAA" decodes to three zero bytes: as
  // seal data it is not empty, but it does not start with LAES as the base record does.
  struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"duplicate", record([](TextRecordSpec&) {}) + record([](TextRecordSpec&) {}), "used twice"},
      {"no name", record([](TextRecordSpec& s) { s.withName = false; }), "no seal_name"},
      {"long name", record([](TextRecordSpec& s) { s.name = std::string(64, 'n'); }),
       "seal_name is longer"},
      {"long user", record([](TextRecordSpec& s) { s.user = std::string(64, 'u'); }),
       "user_id is longer"},
      {"raw without cert", record([](TextRecordSpec& s) { s.signature = "AAAA"; }),
       "raw signature"},
      {"no data", record([](TextRecordSpec& s) { s.sealData = "AAAA"; }), "no seal data"},
      {"empty", "", "no text record"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> page;
    std::string error;
    EXPECT_FALSE(store::PackTextStoreData(c.text, {}, page, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace velumar::testing
