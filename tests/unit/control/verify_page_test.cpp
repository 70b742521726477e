// Verifying saved pages through VerifySavedPage: text store data signed with
// raw signatures over the page's fields, seals that cannot be read beside
// ones that can, two threads at once, and large inputs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/store/verify_page.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "platform/settings_store.h"
#include "sources/config/config_reader.h"
#include "store_fixture.h"
#include "support/http_test_server.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

using control::store::PageReport;
using control::store::SealReport;
using control::store::Verdict;
using control::store::VerifyOptions;
using control::store::VerifySavedPage;

constexpr const char* kControl =
    "<object id=DVelumarSeal classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81'></object>";

std::string Page(const std::string& a, const std::string& b, const std::string& store,
                 const std::string& extra = "") {
  return std::string("<html><head><meta charset=utf-8></head><body>") + kControl +
         "<form name=f><input name=a value='" + a + "'><input name=b value='" + b +
         "'><input type=hidden name=store value='" + store + "'>" + extra + "</form></body></html>";
}

PageReport Verify(const std::string& html, const VerifyOptions& options = {},
                  std::optional<std::string_view> store = std::nullopt) {
  return VerifySavedPage(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(html.data()), html.size()), store,
      options);
}

// Everything a report says, for comparing two runs.
std::string Summary(const PageReport& r) {
  std::string s = std::string(control::store::VerdictText(r.verdict)) + "|" + r.error + "\n";
  for (const SealReport& seal : r.seals) {
    s += seal.name + "|" + control::store::VerdictText(seal.verdict) + "|" + seal.reason + "|" +
         seal.computedDigest + "|" + seal.storedDigest + "|" + std::to_string(seal.sealCode) + "|" +
         seal.certificate.subject + "|" + seal.certificate.serial + "|" + std::to_string(seal.x) +
         "," + std::to_string(seal.y) + "\n";
  }
  return s;
}

class VerifyPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    signer_ = new TestSigner(MakeSigner(*dir_, "signer", 2048, "/O=Verify Test/CN=Signer One"));
    std::string p8 = *dir_ / "signer.p8";
    ASSERT_EQ(Sh("openssl pkcs8 -topk8 -nocrypt -in '" + signer_->key + "' -outform DER -out '" +
                 p8 + "'"),
              0);
    key_ = new pki::PrivateKey(*pki::PrivateKey::FromPkcs8Der(ReadAll(p8)));
    certDer_ = new std::vector<uint8_t>(ReadAll(signer_->certDer));
  }
  static void TearDownTestSuite() {
    delete certDer_;
    delete key_;
    delete signer_;
    delete dir_;
  }

  // A text record signed at placement over the digest of `data`, with a raw
  // signature (most significant byte first) and the certificate beside it.
  static std::string SignedRecord(const std::string& name, const std::string& data, int x = 10) {
    crypto::Sha1Value digest = crypto::Sha1Digest(std::string_view(data));
    auto signature = key_->SignSha1(digest);
    TextRecordSpec spec;
    spec.name = name;
    spec.x = x;
    spec.digest = crypto::Base64Encode(digest);
    spec.signature = crypto::Base64Encode(*signature);
    spec.cert = crypto::Base64Encode(*certDer_);
    spec.sealData = crypto::Base64Encode(MakeSealData("ID-" + name));
    return TextRecord(spec);
  }

  static control::store::TrustSettings Trust() {
    control::store::TrustSettings trust;
    trust.anchors.push_back(*pki::Certificate::FromDer(*certDer_));
    return trust;
  }

  static TempDir* dir_;
  static TestSigner* signer_;
  static pki::PrivateKey* key_;
  static std::vector<uint8_t>* certDer_;
};
TempDir* VerifyPageTest::dir_ = nullptr;
TestSigner* VerifyPageTest::signer_ = nullptr;
pki::PrivateKey* VerifyPageTest::key_ = nullptr;
std::vector<uint8_t>* VerifyPageTest::certDer_ = nullptr;

// Text records protect the page's editable fields; the store field itself
// counts as empty, as it was when the seals were placed.
TEST_F(VerifyPageTest, TextRecordsCoverThePageFieldsWithTheStoreFieldEmpty) {
  std::string store = SignedRecord("s1", "A1B1") + SignedRecord("s2", "A1B1", 40);
  control::store::TrustSettings trust = Trust();
  VerifyOptions trusted;
  trusted.trust = &trust;
  trusted.explain = true;
  PageReport r = Verify(Page("A1", "B1", store), trusted);
  ASSERT_FALSE(r.pageUnreadable) << r.error;
  EXPECT_EQ(r.storeSource, "field store");
  ASSERT_EQ(r.seals.size(), 2u);
  EXPECT_EQ(r.verdict, Verdict::kValid) << Summary(r);
  const SealReport& s = r.seals[0];
  EXPECT_EQ(s.name, "s1");
  EXPECT_EQ(s.recordKind, "text");
  EXPECT_EQ(s.signatureKind, "raw");
  EXPECT_FALSE(s.sealTime.has_value());
  EXPECT_EQ(s.certificate.checkedAtSource, "now");
  EXPECT_EQ(s.certificate.subject, "Signer One");
  EXPECT_TRUE(s.certificate.chainTrusted);
  EXPECT_EQ(r.seals[1].x, 40);
  // The inputs, in order: a, b and the emptied store field.
  ASSERT_EQ(s.digestInputs.size(), 3u);
  EXPECT_EQ(s.digestInputs[0].name + "=" + s.digestInputs[0].value, "a=A1");
  EXPECT_EQ(s.digestInputs[1].name + "=" + s.digestInputs[1].value, "b=B1");
  EXPECT_EQ(s.digestInputs[2].name + "=" + s.digestInputs[2].value, "store=");
  EXPECT_EQ(s.digestInputs[2].source, "page field");

  // Without trust anchors the same seals are intact only.
  PageReport untrusted = Verify(Page("A1", "B1", store));
  EXPECT_EQ(untrusted.verdict, Verdict::kIntactUntrusted);
  EXPECT_EQ(untrusted.seals[0].reason, "no trust anchors given");

  // A changed field changes every seal that covers it; the signature still holds.
  PageReport changed = Verify(Page("A1", "B2", store), trusted);
  EXPECT_EQ(changed.verdict, Verdict::kChanged);
  for (const SealReport& seal : changed.seals) {
    EXPECT_FALSE(seal.documentOk);
    EXPECT_TRUE(seal.sealOk);
  }
  // Moving characters between neighbouring fields is not seen (values are joined).
  EXPECT_EQ(Verify(Page("A", "1B1", store), trusted).verdict, Verdict::kValid);
}

TEST_F(VerifyPageTest, TheStoreFieldIsFoundByNameOrContentOrGiven) {
  std::string store = SignedRecord("s1", "A1B1");
  // A hidden field before the store field whose value is not store data is passed over.
  std::string html = Page("A1", "B1", store);
  EXPECT_EQ(Verify(html).storeSource, "field store");
  VerifyOptions named;
  named.storeField = "STORE";  // names compare without case
  EXPECT_EQ(Verify(html, named).seals.size(), 1u);
  // Store data given to the call: the page's field, emptied before, stays empty.
  PageReport given = Verify(Page("A1", "B1", ""), {}, store);
  EXPECT_EQ(given.storeSource, "given");
  EXPECT_TRUE(given.seals.at(0).documentOk);
  // Given store data on a page that still holds it in its field: that field counts as empty.
  EXPECT_TRUE(Verify(html, {}, store).seals.at(0).documentOk);

  struct Case {
    std::string html;
    VerifyOptions options;
    std::string error;
  };
  VerifyOptions otherField;
  otherField.storeField = "nosuch";
  VerifyOptions otherForm;
  otherForm.form = "nosuch";
  const Case cases[] = {
      {Page("A1", "B1", ""), {}, "no hidden field of the page holds store data"},
      {html, otherField, "the page has no hidden field named \"nosuch\""},
      {html, otherForm, "the page has no form named \"nosuch\""},
      {Page("A1", "B1", "http://server.invalid/store"), named,
       "the store data is an address; nothing is fetched"},
      {Page("A1", "B1", std::string(100, 'Q')), named,
       "the binary page store data is rejected (length, version or digest)"},
  };
  for (const Case& c : cases) {
    PageReport r = Verify(c.html, c.options);
    EXPECT_TRUE(r.pageUnreadable) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.seals.empty());
  }
}

// A seal that cannot be read is reported with its reason; the others are checked.
TEST_F(VerifyPageTest, UnreadableSealsAreReportedAndTheOthersChecked) {
  TextRecordSpec junk;
  junk.name = "junk";
  junk.sealData = crypto::Base64Encode(Bytes("LAES but nothing a seal decoder reads"));
  TextRecordSpec byReference;
  byReference.name = "remote";
  byReference.sealId = "SEAL-ON-SERVER";
  std::string store = TextRecord(junk) + SignedRecord("good", "A1B1") + TextRecord(byReference);
  PageReport r = Verify(Page("A1", "B1", store));
  ASSERT_EQ(r.seals.size(), 3u) << Summary(r);
  EXPECT_EQ(r.seals[0].verdict, Verdict::kUnreadable);
  EXPECT_EQ(r.seals[0].reason, "the seal data does not decode");
  EXPECT_EQ(r.seals[1].verdict, Verdict::kIntactUntrusted);
  EXPECT_TRUE(r.seals[1].documentOk && r.seals[1].sealOk);
  EXPECT_EQ(r.seals[2].verdict, Verdict::kByReference);
  EXPECT_EQ(control::store::VerdictText(r.seals[2].verdict),
            std::string("kept by reference, not checked"));
  EXPECT_EQ(r.verdict, Verdict::kUnreadable);
}

// A raw signature whose bytes were altered fails the seal check, and a
// signature over other data too; an unsigned seal is intact but not trusted.
TEST_F(VerifyPageTest, SealChecksAndUnsignedSeals) {
  std::string good = SignedRecord("s1", "A1B1");
  std::string altered = good;
  size_t at = altered.find(";signRes:") + 20;
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  TextRecordSpec unsigned_;
  unsigned_.name = "plain";
  unsigned_.digest = crypto::Base64Encode(crypto::Sha1Digest(std::string_view("A1B1")));
  unsigned_.sealData = crypto::Base64Encode(MakeSealData("ID-plain"));
  PageReport r = Verify(Page("A1", "B1", altered + TextRecord(unsigned_)));
  ASSERT_EQ(r.seals.size(), 2u);
  EXPECT_EQ(r.seals[0].verdict, Verdict::kChanged);
  EXPECT_TRUE(r.seals[0].documentOk);
  EXPECT_FALSE(r.seals[0].sealOk);
  EXPECT_NE(r.seals[0].sealCode, 0);
  EXPECT_EQ(r.seals[1].verdict, Verdict::kIntactUntrusted);
  EXPECT_EQ(r.seals[1].reason, "the seal is not signed");
  EXPECT_EQ(r.seals[1].signatureKind, "none");
}

// A seal kept by reference is fetched only from a seal server the caller
// names; without one nothing is asked, not even the address in the user's
// registry.
TEST_F(VerifyPageTest, SealsKeptByReferenceAreFetchedOnlyFromANamedServer) {
  std::vector<uint8_t> sealData = MakeSealData("REMOTE-1");
  std::mutex lock;
  std::vector<std::string> targets;
  LoopbackHttpServer server([&](const RecordedRequest& request) -> std::optional<std::string> {
    std::lock_guard<std::mutex> hold(lock);
    targets.push_back(request.target);
    return HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(sealData) + "::DataEnd");
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<settings::SettingsStore> registry = settings::OpenUserSettingsStore();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry->WriteRegistryValue(settings::Hive::CurrentUser, sources::kServerRegistryKey,
                                           sources::kServerRegistryValue,
                                           server.Url("/seals/") + '\0'));
  std::string record = SignedRecord("remote", "A1B1");
  size_t data = record.find("seal_data:");
  record.replace(data, record.find(';', data) + 1 - data, "seal_id:REMOTE-1;");
  std::string html = Page("A1", "B1", record);

  PageReport offline = Verify(html);
  ASSERT_EQ(offline.seals.size(), 1u);
  EXPECT_EQ(offline.seals[0].verdict, Verdict::kByReference);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(targets.empty());
  }

  VerifyOptions named;
  named.server = server.Url("/seals/");
  PageReport fetched = Verify(html, named);
  ASSERT_EQ(fetched.seals.size(), 1u);
  EXPECT_EQ(fetched.seals[0].verdict, Verdict::kIntactUntrusted) << Summary(fetched);
  EXPECT_TRUE(fetched.seals[0].documentOk && fetched.seals[0].sealOk);
  EXPECT_EQ(fetched.seals[0].sealId, "REMOTE-1");
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(targets, std::vector<std::string>{"/seals/GetCurSeal.jsp"});
}

// Each call has its own process state: two threads verifying different
// pages at once say what each says alone.
TEST_F(VerifyPageTest, TwoThreadsGiveTheReportsOfOneAtATime) {
  control::store::TrustSettings trust = Trust();
  VerifyOptions options;
  options.trust = &trust;
  options.explain = true;
  std::string pageA = Page("A1", "B1", SignedRecord("a1", "A1B1") + SignedRecord("a2", "A1B1", 70));
  std::string pageB = Page("X", "B1", SignedRecord("b1", "A1B1"));
  std::string aloneA = Summary(Verify(pageA, options));
  std::string aloneB = Summary(Verify(pageB, options));
  ASSERT_NE(aloneA, aloneB);
  ASSERT_NE(aloneA.find("valid"), std::string::npos);
  ASSERT_NE(aloneB.find("changed"), std::string::npos);
  constexpr size_t kRounds = 20;
  std::vector<std::string> seenA, seenB;
  std::thread a([&] {
    for (size_t i = 0; i < kRounds; ++i) seenA.push_back(Summary(Verify(pageA, options)));
  });
  std::thread b([&] {
    for (size_t i = 0; i < kRounds; ++i) seenB.push_back(Summary(Verify(pageB, options)));
  });
  a.join();
  b.join();
  for (size_t i = 0; i < kRounds; ++i) {
    EXPECT_EQ(seenA[i], aloneA) << i;
    EXPECT_EQ(seenB[i], aloneB) << i;
  }
}

// Large inputs give a report: a page of 10 MB, and 10,000 seals.
TEST_F(VerifyPageTest, LargePagesAndManySeals) {
  std::string big(10u << 20, 'x');
  PageReport r = Verify(Page("A1", "B1", SignedRecord("s1", "A1B1" + big),
                             "<textarea name=t>" + big + "</textarea>"));
  ASSERT_EQ(r.seals.size(), 1u) << r.error;
  EXPECT_TRUE(r.seals[0].documentOk) << Summary(r);
  EXPECT_TRUE(r.seals[0].sealOk);

  TextRecordSpec spec;
  spec.digest = crypto::Base64Encode(crypto::Sha1Digest(std::string_view("A1B1")));
  spec.sealData = crypto::Base64Encode(MakeSealData("ID-many"));
  std::string store;
  constexpr size_t kSeals = 10000;
  for (size_t i = 0; i < kSeals; ++i) {
    spec.name = "n" + std::to_string(i);
    store += TextRecord(spec);
  }
  PageReport many = Verify(Page("A1", "B1", store));
  ASSERT_EQ(many.seals.size(), kSeals) << many.error;
  EXPECT_EQ(many.verdict, Verdict::kIntactUntrusted);
  EXPECT_EQ(many.seals[kSeals - 1].name, "n9999");
  EXPECT_TRUE(many.seals[kSeals - 1].documentOk);
}

}  // namespace
}  // namespace velumar::testing
