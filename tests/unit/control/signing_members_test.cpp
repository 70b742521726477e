// CertSignData, GetSealData, VerifySpecData, GetCertInfo and AdjustFlag type 3
// with PFX signers set by SetSealComment, checked with openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "control/signing.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "support/http_test_server.h"
#include "unit/control/control_fixture.h"
#include "unit/crypto/signing_support.h"

namespace velumar {
namespace {

using testing::Arg;
using testing::ReadAll;
using testing::Sh;
using testing::TempDir;
using testing::WriteAll;

// Gives each test a fresh folder, one self-made signer and a page with a single control.
// Signatures are checked by the openssl program, so an error shared by the signing and the reading
// code would still show.
class SigningMembers : public testing::ControlFixture {
 protected:
  void SetUp() override {
    // The user's store lives in the test's folder, never in the real home.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // The escaped bytes are the UTF-8 form of the two-character name that the GetCertInfo checks
    // expect back.
    signer_ = testing::MakeSigner(dir_, "s", 2048, "/O=Velumar/CN=\xE5\xBC\xA0\xE4\xB8\x89");
    LoadPage(ObjectHtml("seal"));
  }
  // SET_PFX_DATA with a PFX of the signer protected by `password`.
  void SetPfxData(const std::string& password) {
    // The counter gives each PFX a name of its own (p0, p1 and so on), so a second one in a test
    // does not overwrite the first.
    std::string pfx = testing::MakePfx(dir_, signer_, "p" + std::to_string(n_++), password);
    auto r = Call(master(), "SetSealComment",
                  {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg(crypto::Base64Encode(ReadAll(pfx)))});
    ASSERT_EQ(r.text(), "1");
  }
  // Verifies the signature with the signer's own certificate as the trust root and returns the
  // content embedded in it, so that a caller can compare what was really signed.
  std::vector<uint8_t> SignedContent(const std::string& base64) {
    std::string msg = dir_ / "msg.der", out = dir_ / "msg.out";
    WriteAll(msg, crypto::Base64Decode(base64));
    // Removes an earlier result, so a failed verification cannot hand back the content of the call
    // before.
    unlink(out.c_str());
    EXPECT_EQ(Sh("openssl cms -verify -inform DER -binary -in '" + msg + "' -CAfile '" +
                 signer_.cert + "' -out '" + out + "'"),
              0);
    return ReadAll(out);
  }
  // A copy of `file` in the user's data folder, from which page script may
  // have files read.
  std::string InDataFolder(const std::string& file, const std::string& name) {
    std::filesystem::create_directories(dir_ / "data/velumar");
    std::string copy = dir_ / ("data/velumar/" + name);
    WriteAll(copy, ReadAll(file));
    return copy;
  }
  // CertSignData signs the SHA-1 digest of the text and not the text, so this is the content that
  // tests expect inside a signature.
  static std::vector<uint8_t> Sha1Of(const std::string& bytes) {
    auto d = crypto::Sha1Digest(std::string_view(bytes));
    return std::vector<uint8_t>(d.begin(), d.end());
  }

  TempDir dir_;
  testing::TestSigner signer_;
  int n_ = 0;
};

// No PIN command is sent and no dialog input is queued, so the PFX has to open with a password the
// control tries by itself.
TEST_F(SigningMembers, CertSignDataWithTheDefaultPfxPassword) {
  SetPfxData("TR7590-LowHat");
  auto r = Call(master(), "CertSignData", {Arg("abc"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  std::vector<uint8_t> der = crypto::Base64Decode(r.text());
  ASSERT_FALSE(der.empty());
  // 0x30 is the DER tag of a SEQUENCE, with which a PKCS#7 message begins.
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of("abc"));

  // Text in the page's characters is signed as its GBK bytes.
  r = Call(master(), "CertSignData", {Arg("合同编号 2024-001"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of(process.ansi().FromUtf8("合同编号 2024-001")));
}

// With the prefix "SHADATA:" the caller hands over a finished digest in Base64. It must have the
// 20 bytes of a SHA-1 digest: 19 and 21 are refused, one on each side of the right length.
TEST_F(SigningMembers, CertSignDataOfAGivenDigest) {
  SetPfxData("TR7590-LowHat");
  std::vector<uint8_t> d19(19, 0x5A), d20(20, 0x5A), d21(21, 0x5A);
  for (const auto& bad : {d19, d21}) {
    auto r = Call(master(), "CertSignData",
                  {Arg("SHADATA:" + crypto::Base64Encode(bad)), Arg(""), Arg(0)});
    EXPECT_EQ(r.hr, com::S_FALSE);
  }
  EXPECT_EQ(Call(master(), "CertSignData", {Arg(""), Arg(""), Arg(0)}).hr, com::S_FALSE);
  auto r = Call(master(), "CertSignData",
                {Arg("SHADATA:" + crypto::Base64Encode(d20)), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  crypto::Pkcs7Reading reading;
  ASSERT_TRUE(crypto::ReadPkcs7Signature(crypto::Base64Decode(r.text()), reading));
  // The digest is embedded as given; hashing it once more would give other bytes here.
  EXPECT_EQ(reading.content, d20);
  EXPECT_TRUE(reading.signatureValid);
  EXPECT_EQ(SignedContent(r.text()), d20);
}

// A PFX with its own password can be opened by a PIN command or by the password dialog. Each new
// PFX in the test has another password, so the one that opened the last file is of no use for the
// next.
TEST_F(SigningMembers, PfxOfItsOwnPasswordThroughSetPfxPinOrTheDialog) {
  SetPfxData("own-secret");
  ASSERT_EQ(
      Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("own-secret")})
          .text(),
      "1");
  auto r = Call(master(), "CertSignData", {Arg("one"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of("one"));
  // The PIN was already known, so the user was not asked.
  EXPECT_TRUE(ui.shown.empty());

  // A third file whose password the user types into the password dialog.
  SetPfxData("typed-pw");
  ui.QueueOk({{"password", "typed-pw"}});
  r = Call(master(), "CertSignData", {Arg("two"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of("two"));
  // Asked exactly once, as the typed password opened the file.
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].id, 201);

  // Cancelling the dialog: detection finds no signer, so no signature and no
  // further message.
  SetPfxData("other-pw");
  ui.shown.clear();
  // No input is queued, which the dialog treats as cancelled.
  r = Call(master(), "CertSignData", {Arg("three"), Arg(""), Arg(0)});
  EXPECT_EQ(r.hr, com::S_FALSE);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].id, 201);
  // A cancelled dialog leaves no password behind that a later attempt might use.
  EXPECT_TRUE(process.pfx.password.empty());
}

// A PFX given by path is read when a signature needs it. The file belongs to the user, so
// replacing or dropping the selection must never delete it.
TEST_F(SigningMembers, SetPfxPathUsesTheUsersOwnFileAndNeverDeletesIt) {
  std::string elsewhere = testing::MakePfx(dir_, signer_, "own", "mine");
  std::string own = InDataFolder(elsewhere, "own.pfx");
  // A file outside the folders page script may read from is not read.
  ASSERT_EQ(Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg(elsewhere)})
                .text(),
            "1");
  Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("mine")});
  EXPECT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_FALSE);
  EXPECT_TRUE(testing::Exists(elsewhere));
  // Puts PFX bytes back in place, so the next command has something to drop.
  SetPfxData("TR7590-LowHat");
  ASSERT_EQ(
      Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg(own)}).text(),
      "1");
  EXPECT_TRUE(process.pfx.data.empty());  // the earlier PFX bytes are dropped
  ASSERT_EQ(
      Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("mine")}).text(),
      "1");
  auto r = Call(master(), "CertSignData", {Arg("own file"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of("own file"));
  // Later commands replace the selection but leave the user's file alone.
  SetPfxData("TR7590-LowHat");
  Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg("")});
  EXPECT_TRUE(testing::Exists(own));
  EXPECT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_FALSE);
}

// Signs once before forgetting, so that a signer is already in use and the bytes, the path, the
// password and the chosen signer all have to go for the last call to fail.
TEST_F(SigningMembers, ForgetSignerDropsThePfxBytes) {
  SetPfxData("TR7590-LowHat");
  ASSERT_FALSE(process.pfx.data.empty());
  ASSERT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_OK);
  control::ForgetSigner(process, true);
  EXPECT_TRUE(process.pfx.data.empty());
  EXPECT_TRUE(process.pfx.path.empty());
  EXPECT_TRUE(process.pfx.password.empty());
  EXPECT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_FALSE);
}

TEST_F(SigningMembers, StoreSignerThroughOptionBit2) {
  std::string p8 = dir_ / "store.p8";
  // The key is rewritten as unencrypted PKCS#8 in DER, the form that FromPkcs8Der reads.
  ASSERT_EQ(
      Sh("openssl pkcs8 -topk8 -nocrypt -in '" + signer_.key + "' -outform DER -out '" + p8 + "'"),
      0);
  auto key = pki::PrivateKey::FromPkcs8Der(ReadAll(p8));
  auto cert = pki::Certificate::FromDer(ReadAll(signer_.certDer));
  auto store = crypto::MyStore::OpenDefault();
  ASSERT_TRUE(store);
  // Certificate and private key go in together, with the provider entry that ties them; the
  // certificate alone could not sign.
  ASSERT_TRUE(
      store->Add({*cert, crypto::KeyProviderInfo{"mine", crypto::kBaseProvider,
                                                 crypto::kProvRsaFull, crypto::kAtSignature}},
                 &*key));
  int32_t result = 1;
  // No PFX is set in this test, so the signer found after this call can only come from the store.
  master().impl().AdjustFlag("", 1, 2, result);
  auto r = Call(master(), "CertSignData", {Arg("from the store"), Arg(""), Arg(0)});
  ASSERT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(SignedContent(r.text()), Sha1Of("from the store"));
  EXPECT_EQ(Call(master(), "GetCertInfo", {Arg(0), Arg(0), Arg("")}).text(), "张三");
}

// Without a PFX there is no password to ask for, so the failure is silent.
TEST_F(SigningMembers, NoSignerNoSignature) {
  auto r = Call(master(), "CertSignData", {Arg("abc"), Arg(""), Arg(0)});
  EXPECT_EQ(r.hr, com::S_FALSE);
  EXPECT_TRUE(ui.shown.empty());
}

// The first argument selects the item: 0 the common name, 1 the serial, 2 the whole subject and 3
// the certificate itself as Base64 of its DER bytes. The unknown 7 gives an empty text.
TEST_F(SigningMembers, GetCertInfoOfAPfxSigner) {
  SetPfxData("TR7590-LowHat");
  auto der = Call(master(), "GetCertInfo", {Arg(3), Arg(0), Arg("")});
  EXPECT_EQ(der.hr, com::S_OK);
  EXPECT_EQ(crypto::Base64Decode(der.text()), ReadAll(signer_.certDer));
  EXPECT_EQ(Call(master(), "GetCertInfo", {Arg(7), Arg(0), Arg("")}).text(), "");
  EXPECT_EQ(Call(master(), "GetCertInfo", {Arg(0), Arg(0), Arg("")}).text(), "张三");
  EXPECT_EQ(Call(master(), "GetCertInfo", {Arg(2), Arg(0), Arg("")}).text(), "O=Velumar, CN=张三");
  auto serial = pki::Certificate::FromDer(ReadAll(signer_.certDer));
  EXPECT_EQ(Call(master(), "GetCertInfo", {Arg(1), Arg(0), Arg("")}).text(),
            crypto::SerialText(*serial));
}

// The search stops at the first seal that matches, signed or not, and does not go on to look for a
// signed one.
TEST_F(SigningMembers, GetSealDataTakesTheFirstMatchingSeal) {
  auto& first = AddHolder("first");
  auto& second = AddHolder("second");
  // The three bytes 1, 2, 3 are "AQID" in Base64, the text expected below.
  second.impl().record.signature = {1, 2, 3};
  auto r = Call(master(), "GetSealData", {Arg(""), Arg(0)});
  EXPECT_EQ(r.hr, com::S_OK);
  EXPECT_EQ(r.text(), "");  // the first seal is unsigned
  EXPECT_EQ(Call(master(), "GetSealData", {Arg("second"), Arg(0)}).text(), "AQID");
  EXPECT_EQ(Call(master(), "GetSealData", {Arg("none"), Arg(0)}).text(), "");
  EXPECT_EQ(Call(master(), "GetSealData", {Arg(""), Arg(1)}).hr, com::S_FALSE);
  // The call works on the master only; a seal object refuses it.
  EXPECT_EQ(Call(first, "GetSealData", {Arg(""), Arg(0)}).hr, com::S_FALSE);
}

// The result has three levels: 0 for a good signature, -210 for one that does not match, and -142
// when the certificate or the signature cannot be read at all.
TEST_F(SigningMembers, VerifySpecData) {
  const std::string source = "合同 amount=100";
  std::string ansiSource = process.ansi().FromUtf8(source);
  // The signature covers SHA-1 of the source's digest, as SignDataRaw makes it.
  WriteAll(dir_ / "digest", Sha1Of(ansiSource));
  ASSERT_EQ(Sh("openssl dgst -sha1 -sign '" + signer_.key + "' -out '" + (dir_ / "sig") + "' '" +
               (dir_ / "digest") + "'"),
            0);
  std::vector<uint8_t> mostFirst = ReadAll(dir_ / "sig");
  // The same signature with its bytes reversed. Both orders occur, most significant byte first and
  // least significant first, and both have to verify.
  std::vector<uint8_t> leastFirst(mostFirst.rbegin(), mostFirst.rend());
  std::string sig = crypto::Base64Encode(mostFirst);

  auto verify = [&](const std::string& src, const std::string& s, const std::string& path) {
    return Call(master(), "VerifySpecData", {Arg(src), Arg(s), Arg(path)});
  };
  auto r = verify(source, sig, "");
  EXPECT_EQ(r.hr, com::S_FALSE);
  EXPECT_EQ(r.number(), -142);

  // A missing file, a file outside the folders page script may read from, one
  // nobody may read and a system file all answer alike: the page cannot tell
  // which paths exist.
  std::string unreadable = dir_ / "unreadable.cer";
  WriteAll(unreadable, ReadAll(signer_.cert));
  chmod(unreadable.c_str(), 0);
  // The messages are cleared on each pass, so every path has to produce its own. Result, text and
  // title are the same for all, since any difference would tell the page something about the path.
  for (const std::string& path :
       {dir_ / "missing.cer", signer_.cert, unreadable, std::string("/etc/shadow"),
        std::string("/proc/self/environ"), dir_ / "data/velumar/missing.cer"}) {
    ui.shown.clear();
    r = verify(source, sig, path);
    EXPECT_EQ(r.hr, com::S_OK) << path;
    EXPECT_EQ(r.number(), -142) << path;
    ASSERT_EQ(ui.shown.size(), 1u) << path;
    EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].text), "无效的印章文件!");
    EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].title), "警告");
  }
  // Copies in a folder that may be read, one as PEM and one as DER, because both forms are
  // accepted.
  const std::string cert = InDataFolder(signer_.cert, "s.pem");
  const std::string certDer = InDataFolder(signer_.certDer, "s.der");

  r = verify(source, " \r\n", cert);  // decodes to no bytes
  EXPECT_EQ(r.number(), -142);
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown.back().text), "无效的签名结果数据!");

  EXPECT_EQ(verify(source, sig, cert).number(), 0);
  EXPECT_EQ(verify(source, crypto::Base64Encode(leastFirst), certDer).number(), 0);
  // One added character changes the digest, so this is a mismatch and not a reading error.
  EXPECT_EQ(verify(source + "!", sig, cert).number(), -210);
  // A folder named like a certificate file, inside the permitted place, so that only its being a
  // folder can make the call fail.
  std::filesystem::create_directories(dir_ / "data/velumar/folder.cer");
  EXPECT_EQ(verify(source, sig, dir_ / "data/velumar/folder.cer").number(),
            -142);  // a folder is not read

  // A certificate by URL.
  std::string pem(reinterpret_cast<const char*>(ReadAll(signer_.cert).data()),
                  ReadAll(signer_.cert).size());
  // Any target but /cert.pem answers 200 with an empty body, so the failure below is caused by the
  // missing content and not by the status.
  testing::LoopbackHttpServer server([&](const testing::RecordedRequest& req) {
    if (req.target == "/cert.pem") return std::optional<std::string>(testing::HttpAnswer(200, pem));
    return std::optional<std::string>(testing::HttpAnswer(200, ""));
  });
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(verify(source, sig, server.Url("/cert.pem")).number(), 0);
  ui.shown.clear();
  EXPECT_EQ(verify(source, sig, server.Url("/empty")).number(), -142);
  ASSERT_EQ(ui.shown.size(), 1u);
  // A failed download has a title of its own, unlike the warning shown for local files.
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].title), "无法获取指定证书");
}

// Type 3 deletes by serial from the user's store. The test keeps its own store object open and
// watches the member's effect through it.
TEST_F(SigningMembers, AdjustFlagType3RemovesOnlyTheNamedCertificate) {
  auto store = crypto::MyStore::OpenDefault();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->folder(), dir_ / "data/velumar/my/");
  std::string p8 = dir_ / "s.p8";
  ASSERT_EQ(
      Sh("openssl pkcs8 -topk8 -nocrypt -in '" + signer_.key + "' -outform DER -out '" + p8 + "'"),
      0);
  auto key = pki::PrivateKey::FromPkcs8Der(ReadAll(p8));
  auto cert = pki::Certificate::FromDer(ReadAll(signer_.certDer));
  ASSERT_TRUE(
      store->Add({*cert, crypto::KeyProviderInfo{"c1", crypto::kEnhancedProvider,
                                                 crypto::kProvRsaFull, crypto::kAtSignature}},
                 &*key));
  // Starts at 1 so that the 0 below is known to have been written by the call.
  int32_t result = 1;
  EXPECT_EQ(master().impl().AdjustFlag("", 3, 0, result), com::S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(store->Certificates().size(), 1u);  // an empty serial deletes nothing
  EXPECT_EQ(master().impl().AdjustFlag(crypto::SerialText(*cert), 3, 0, result), com::S_OK);
  EXPECT_EQ(result, 0);
  // The deletion was made by the member, yet this store object shows it, so the list reflects the
  // store's present state.
  EXPECT_TRUE(store->Certificates().empty());
}

TEST_F(SigningMembers, SetPfxCommandsDropTheSelection) {
  SetPfxData("TR7590-LowHat");
  ASSERT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_OK);
  // A reference to the process's session, so the checks below see each change that the commands
  // make.
  crypto::SignerSession& session = control::Signer(process);
  // Signing has picked a certificate, which gives the commands below something to drop.
  EXPECT_TRUE(session.chosenCertificate());
  // New PFX bytes replace the selection.
  SetPfxData("TR7590-LowHat");
  EXPECT_FALSE(session.chosenCertificate());
  // PIN only changes the password; the selection is dropped so it is used.
  Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("wrong")});
  // The password is taken over without being tried. It proves wrong only at the next signature,
  // which is where the dialog appears.
  EXPECT_EQ(process.pfx.password.str(), "wrong");
  ui.shown.clear();
  // The wrong password and no password both fail: the dialog asks, is cancelled.
  EXPECT_EQ(Call(master(), "CertSignData", {Arg("x"), Arg(""), Arg(0)}).hr, com::S_FALSE);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].id, 201);
}

}  // namespace
}  // namespace velumar
