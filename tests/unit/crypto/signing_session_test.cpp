// The signer session: PFX and MY-store signers, selection, identity,
// certificate checks, signing and verification, checked with openssl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <future>

#include "crypto/digest.h"
#include "crypto/signing/pkcs7_encode.h"
#include "crypto/signing/signer.h"
#include "platform/option_bits.h"
#include "support/fake_ui.h"
#include "unit/crypto/signing_support.h"

namespace velumar::crypto {
namespace {

using testing::MakePfx;
using testing::MakeSigner;
using testing::ReadAll;
using testing::Sh;
using testing::ShOut;
using testing::TempDir;
using testing::WriteAll;

// Everything a session reads from its process, held by the test.
struct Host {
  testing::FakeUi ui;
  text::AnsiCodec ansi{936};
  uint32_t options = option::kSignHtmlDigest;
  std::string pfxPath;
  SecretString pfxPassword;
  LockedBytes pfxData;
  // A queued nullopt stands for a cancelled dialog, the same as an empty queue, so a test that
  // expects no dialog should also check passwordDialogs.
  std::deque<std::optional<SecretString>> typed;  // answers of the password dialog
  int passwordDialogs = 0;
  // Read once from the real clock, because openssl gives the test certificates real dates. Tests
  // move time by adding to this value, and the session sees the change at its next call of
  // env.now.
  int64_t now = static_cast<int64_t>(time(nullptr));
  std::string myFolder;
  fs::FileContext files;

  // The environment holds raw pointers to the members and lambdas that capture this. The Host must
  // therefore stay at its address and outlive every session built from the result. Later changes
  // to options, now or myFolder take effect without building a new session.
  SignerEnvironment Environment() {
    SignerEnvironment env;
    env.ui = &ui;
    env.ansi = [this]() -> const text::AnsiCodec& { return ansi; };
    env.options = [this] { return options; };
    env.pfxPath = &pfxPath;
    env.pfxPassword = &pfxPassword;
    env.pfxData = &pfxData;
    env.files = &files;
    env.askPassword = [this]() -> std::optional<SecretString> {
      ++passwordDialogs;
      if (typed.empty()) return std::nullopt;
      auto answer = typed.front();
      typed.pop_front();
      return answer;
    };
    env.now = [this] { return now; };
    env.openMyStore = [this] { return MyStore::OpenAt(myFolder); };
    return env;
  }
};

// Each test gets a new Host, session and MY folder, while the three signers and the temporary
// folder are shared by the whole suite. File names inside dir_ are therefore shared too: a reused
// name overwrites the earlier file.
class SessionTest : public ::testing::Test {
 protected:
  // RSA keys are slow to make, so they are made once per suite. The sizes matter as well: 1024,
  // 2048 and 4096 bits give signatures of 128, 256 and 512 bytes, which the length and raw
  // signature tests rely on.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    a_ = new testing::TestSigner(MakeSigner(*dir_, "a", 2048, "/O=Org A/CN=Signer A"));
    b_ = new testing::TestSigner(MakeSigner(*dir_, "b", 1024, "/O=Org B/CN=Signer B"));
    big_ = new testing::TestSigner(MakeSigner(*dir_, "big", 4096, "/CN=Signer Big"));
  }
  // The signers hold only path strings. Deleting dir_ is what removes the key, certificate and PFX
  // files from disk.
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete big_;
    delete dir_;
  }
  // Several tests call this again midway to get a clean state. The old session goes first because
  // it points into the old Host, which the next line destroys.
  void SetUp() override {
    session_.reset();
    host_ = std::make_unique<Host>();
    // The counter never restarts within the run, so a second SetUp in the same test gets an empty
    // store and not the entries added before it.
    H().myFolder = *dir_ / ("my" + std::to_string(counter_++));
    // The test's PFX files lie in its folder, which page script could not name.
    H().files.SetReadFolders({dir_->path()});
    session_ = std::make_unique<SignerSession>(H().Environment());
  }
  static pki::Certificate Cert(const testing::TestSigner& s) {
    return *pki::Certificate::FromDer(ReadAll(s.certDer));
  }
  static pki::PrivateKey Key(const testing::TestSigner& s) {
    // The signer's key file is PEM, while FromPkcs8Der takes unencrypted PKCS#8 in DER. The .p8
    // file is written again at each call under the same name.
    std::string p8 = s.key + ".p8";
    Sh("openssl pkcs8 -topk8 -nocrypt -in '" + s.key + "' -outform DER -out '" + p8 + "'");
    return *pki::PrivateKey::FromPkcs8Der(ReadAll(p8));
  }
  // A PFX signer: the bytes in memory, as SET_PFX_DATA leaves them, or
  // (`inMemory` false) the file named as SET_PFX_PATH names it.
  void UsePfx(const std::string& source, const std::string& password, bool inMemory = true) {
    // Only the chosen source is set and the other is left as it was. A test that switches from
    // bytes to a file on one Host needs the bytes to be empty already.
    if (inMemory) {
      H().pfxData = *LockedBytes::CopyOf(ReadAll(source));
    } else {
      H().pfxPath = source;
    }
    H().pfxPassword.assign(password);
    H().options |= option::kSignWithPfx;
  }
  // The store handle closes on return, and the session later opens the same folder by itself. The
  // container also names the key file, so "perm" is kept as keys/perm.p8. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  void AddToMyStore(const testing::TestSigner& s, const std::string& container,
                    uint32_t spec = kAtKeyExchange) {
    auto store = MyStore::OpenAt(H().myFolder);
    ASSERT_TRUE(store);
    pki::PrivateKey key = Key(s);
    ASSERT_TRUE(store->Add(
        {Cert(s), KeyProviderInfo{container, kEnhancedProvider, kProvRsaFull, spec}}, &key));
  }
  // Verifies a DER PKCS#7 message with openssl against the signer's
  // certificate; returns the content openssl extracted.
  std::vector<uint8_t> OpensslVerify(const std::vector<uint8_t>& message,
                                     const testing::TestSigner& s) {
    std::string msg = *dir_ / "verify.msg", out = *dir_ / "verify.out";
    WriteAll(msg, message);
    // Without this, a failed openssl run could leave the content of an earlier check in place and
    // the comparison would pass. With the file gone, ReadAll returns an empty vector.
    unlink(out.c_str());
    // The certificate is self-signed, so naming it as the CA file completes the chain. -binary
    // keeps openssl from converting line endings, which would alter raw digest bytes. EXPECT is
    // used because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(Sh("openssl cms -verify -inform DER -binary -in '" + msg + "' -CAfile '" + s.cert +
                 "' -out '" + out + "'"),
              0);
    return ReadAll(out);
  }

  static TempDir* dir_;
  static testing::TestSigner *a_, *b_, *big_;
  static int counter_;
  Host& H() { return *host_; }
  std::unique_ptr<Host> host_;
  std::unique_ptr<SignerSession> session_;
};
TempDir* SessionTest::dir_ = nullptr;
testing::TestSigner* SessionTest::a_ = nullptr;
testing::TestSigner* SessionTest::b_ = nullptr;
testing::TestSigner* SessionTest::big_ = nullptr;
int SessionTest::counter_ = 0;

// Makes a repeatable value of SHA-1's length. Bytes step by 13 and wrap at 256: seed 9 starts 9,
// 22, 35 and ends with 9 + 247 = 256, stored as 0. Different seeds differ from the first byte on.
std::vector<uint8_t> Digest20(uint8_t seed) {
  std::vector<uint8_t> d(20);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(seed + i * 13);
  return d;
}

TEST_F(SessionTest, Pkcs7MessageOfAPfxSignerVerifiesWithOpenssl) {
  UsePfx(MakePfx(*dir_, *a_, "pa", "TR7590-LowHat"), "TR7590-LowHat");
  PreparedSigner prepared;
  // Signing takes two steps: preparing picks the signer and gives the message length, then
  // encoding fills that length using the same prepared object. A length of 0 means no signer could
  // be prepared.
  size_t length = session_->PreparePkcs7Signer(prepared);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(H().passwordDialogs, 0);
  EXPECT_EQ(session_->providerName(), std::string(kEnhancedProvider));
  std::vector<uint8_t> digest = Digest20(3);
  std::vector<uint8_t> message = session_->EncodePkcs7Signature(digest, length, prepared);
  ASSERT_EQ(message.size(), length);  // the prepared length is exact
  EXPECT_EQ(message[0], 0x30);
  // The signed content is the 20-byte digest itself, not the data it was made from.
  EXPECT_EQ(OpensslVerify(message, *a_), digest);
  // No signed attributes, SHA-1 named by its OID, one certificate.
  WriteAll(*dir_ / "print.msg", message);
  std::string printed =
      ShOut("openssl cms -cmsout -print -inform DER -in '" + (*dir_ / "print.msg") + "'");
  // Returns the line after a label, without its indentation. The leading space in the search keeps
  // "signedAttrs:" from matching inside "unsignedAttrs:". The offset of 2 skips that space and the
  // newline, and only the first match in the printout counts.
  auto next = [&](const std::string& label) {
    size_t at = printed.find(" " + label + "\n");
    if (at == std::string::npos) return std::string("(missing)");
    size_t start = printed.find_first_not_of(" ", at + label.size() + 2);
    return printed.substr(start, printed.find('\n', start) - start);
  };
  EXPECT_EQ(next("signedAttrs:"), "<ABSENT>") << printed;
  EXPECT_EQ(next("unsignedAttrs:"), "<ABSENT>");
  EXPECT_EQ(next("crls:"), "<ABSENT>");
  EXPECT_EQ(next("digestAlgorithm: "), "algorithm: sha1 (1.3.14.3.2.26)");
  Pkcs7Reading reading;
  ASSERT_TRUE(ReadPkcs7Signature(message, reading));
  EXPECT_EQ(reading.content, digest);
  EXPECT_TRUE(reading.signatureValid);
  EXPECT_EQ(reading.signerCertificate, Cert(*a_).Der());
  // The reader hashes the content, and the content is already a digest, so the expected value is
  // the SHA-1 of those 20 bytes.
  auto sha = Sha1Digest(digest);
  EXPECT_EQ(reading.computedHash, std::vector<uint8_t>(sha.begin(), sha.end()));
  EXPECT_EQ(reading.hashAlgorithmOid, "1.3.14.3.2.26");
}

TEST_F(SessionTest, EncodedLengthIsExactForEveryKeySize) {
  // The three sizes cross a boundary in DER length coding. A 128-byte signature has its length
  // written as 81 80, in two bytes, while 256 and 512 take three, 82 01 00 and 82 02 00. A
  // prediction that assumed one form would be off for the others.
  for (const testing::TestSigner* s : {a_, b_, big_}) {
    pki::Certificate c = Cert(*s);
    pki::PrivateKey k = Key(*s);
    std::vector<uint8_t> issuer = c.IssuerNameDer(), serial = c.SerialIntegerDer();
    std::vector<uint8_t> digest = Digest20(9);
    auto signature = k.SignSha1(digest);
    ASSERT_TRUE(signature);
    std::vector<uint8_t> message = EncodeSignedData({c.Der(), issuer, serial}, digest, *signature);
    // The prediction uses only the digest size and the modulus size, so a caller can learn the
    // length before anything is signed.
    EXPECT_EQ(message.size(), SignedDataLength({c.Der(), issuer, serial}, 20, k.ModulusBytes()));
    EXPECT_EQ(OpensslVerify(message, *s), digest);
  }
}

TEST_F(SessionTest, PfxPasswordRetries) {
  std::string own = MakePfx(*dir_, *b_, "pown", "own-pw");
  std::string none = MakePfx(*dir_, *b_, "pnone", "");
  // A PFX with an empty password opens whatever the page password is, and leaves that password
  // alone. A typed password replaces the page password when it works. A wrong or cancelled one
  // clears it after a single dialog, so the next try does not repeat a bad value.
  struct Case {
    const char* name;
    std::string file;
    std::string password;
    std::vector<std::optional<std::string>> typed;
    int32_t rc;
    int dialogs;
    std::string passwordAfter;
  } cases[] = {
      {"page password", own, "own-pw", {}, 0, 0, "own-pw"},
      {"no password needed", none, "TR7590-LowHat", {}, 0, 0, "TR7590-LowHat"},
      {"typed password", own, "TR7590-LowHat", {std::string("own-pw")}, 0, 1, "own-pw"},
      {"typed wrong", own, "TR7590-LowHat", {std::string("nope")}, -123, 1, ""},
      {"cancelled", own, "TR7590-LowHat", {std::nullopt}, -102, 1, ""},
  };
  for (const Case& c : cases) {
    for (bool inMemory : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? " (bytes)" : " (file)"));
      // The previous round left its password, option bits and PFX source behind, so each
      // combination starts from a new Host.
      SetUp();
      UsePfx(c.file, c.password, inMemory);
      for (const auto& t : c.typed) {
        H().typed.push_back(t ? std::optional<SecretString>(SecretString(*t)) : std::nullopt);
      }
      EXPECT_EQ(session_->OpenSignerStore(), c.rc);
      EXPECT_EQ(H().passwordDialogs, c.dialogs);
      EXPECT_EQ(H().pfxPassword.str(), c.passwordAfter);
      EXPECT_EQ(session_->storeOpen(), c.rc == 0);
      // A wrong or cancelled password keeps the PFX itself for the next try.
      EXPECT_EQ(H().pfxData.empty(), !inMemory);
      EXPECT_EQ(H().pfxPath.empty(), inMemory);
    }
  }
}

TEST_F(SessionTest, UnreadableOrForeignPfxFiles) {
  // Not a PFX, in memory: the bytes are dropped. As a file: the path is cleared.
  UsePfx(a_->certDer, "x");
  EXPECT_EQ(session_->OpenSignerStore(), -241);
  EXPECT_TRUE(H().pfxData.empty());
  // This reaches the file only because the failed call above emptied pfxData.
  UsePfx(a_->certDer, "x", /*inMemory=*/false);
  EXPECT_EQ(session_->OpenSignerStore(), -241);
  EXPECT_TRUE(H().pfxPath.empty());
  EXPECT_TRUE(testing::Exists(a_->certDer));  // not ours: never deleted
  // A missing file or a folder: -9.
  for (const std::string& p : {*dir_ / "missing.pfx", dir_->path()}) {
    // The PFX option bit is still set from UsePfx above. Each failure clears the path, so it has
    // to be set again for every case.
    H().pfxPath = p;
    EXPECT_EQ(session_->OpenSignerStore(), -9);
    EXPECT_TRUE(H().pfxPath.empty());
  }
  // A file over 1 MiB is not read.
  std::string big = *dir_ / "big.pfx";
  // One byte more than 1 MiB, the smallest size that is refused.
  WriteAll(big, std::vector<uint8_t>((1u << 20) + 1, 0x30));
  H().pfxPath = big;
  EXPECT_EQ(session_->OpenSignerStore(), -9);
  EXPECT_TRUE(testing::Exists(big));  // not ours: never deleted
  // No path and no file picker: the user cancelled.
  EXPECT_EQ(session_->OpenSignerStore(), -102);
  // Not open: selection has nothing to choose from.
  EXPECT_EQ(session_->SelectSignerCertificate({}), -241);
}

TEST_F(SessionTest, PfxFileTheUserPicksIsReadWhereverItIs) {
  std::string pfx = MakePfx(*dir_, *a_, "ppicked", "pw");
  // Takes back the folder that SetUp allowed. The same file is now refused when named by path but
  // accepted when picked, so only the way it was named makes the difference.
  H().files.SetReadFolders({});  // a folder page script may not name
  H().options |= option::kSignWithPfx;
  H().pfxPassword.assign("pw");
  H().pfxPath = pfx;  // as SET_PFX_PATH leaves it
  EXPECT_EQ(session_->OpenSignerStore(), -9);
  EXPECT_TRUE(testing::Exists(pfx));

  SignerEnvironment env = H().Environment();
  int picks = 0;
  env.choosePfxFile = [&]() -> std::optional<std::string> {
    ++picks;
    return pfx;
  };
  // The failed open above has cleared pfxPath, so this session has to ask the picker.
  session_ = std::make_unique<SignerSession>(env);
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  EXPECT_EQ(H().pfxPath, pfx);
  // Once picked it stays readable after the selection is dropped.
  session_->DropSelection();
  EXPECT_EQ(session_->OpenSignerStore(), 0);
  // The second open reused the remembered path and its permission to read. Losing either would
  // have meant another pick or -9.
  EXPECT_EQ(picks, 1);
}

TEST_F(SessionTest, LegacyPfxImportsAndChainCertificatesAreNotListed) {
  // The PFX carries the signer and an extra (chain) certificate without a key.
  std::string pfx = MakePfx(*dir_, *a_, "plegacy", "pw", true, "-certfile '" + b_->cert + "'");
  UsePfx(pfx, "pw");
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  std::string name, serial, dn;
  std::vector<uint8_t> der;
  ASSERT_EQ(session_->SelectSignerCertificate({&name, &serial, &dn, &der}), 0);
  EXPECT_EQ(name, "Signer A");
  EXPECT_EQ(dn, "O=Org A, CN=Signer A");
  EXPECT_EQ(serial, SerialText(Cert(*a_)));
  EXPECT_EQ(der, Cert(*a_).Der());
  EXPECT_EQ(H().ui.shown.size(), 0u);  // one entry: no dialog
  // The PFX holds two certificates, but only the one with a private key counts as imported.
  EXPECT_EQ(session_->software().importedCount(), 1u);
}

TEST_F(SessionTest, StoreSelectionDialog) {
  AddToMyStore(*a_, "ca");
  AddToMyStore(*b_, "cb", kAtSignature);
  // No signer option bit is set, and the session then opens the MY store. DetectToken differs:
  // without a bit it returns -200.
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  // OK without a row keeps the dialog open with a message; then row 1.
  ui::DialogResult none;
  none.button = ui::DialogResult::Button::Ok;
  ui::DialogResult second = none;
  second.row = 1;
  H().ui.answers = {none, second};
  std::string name;
  ASSERT_EQ(session_->SelectSignerCertificate({&name, nullptr, nullptr, nullptr}), 0);
  // One record is the dialog and one is the message. Going back to the list after the message adds
  // no third.
  ASSERT_EQ(H().ui.shown.size(), 2u);
  EXPECT_EQ(H().ui.shown[0].id, 109);
  // The captions arrive in code page 936 and are converted so they can be compared with the UTF-8
  // literals here.
  EXPECT_EQ(H().ansi.ToUtf8(H().ui.shown[0].title), "选择证书");
  EXPECT_EQ(H().ansi.ToUtf8(H().ui.shown[1].text), "您必须选择一个有效的证书!");
  EXPECT_EQ(H().ansi.ToUtf8(H().ui.shown[1].title), "提示");
  auto chosen = session_->chosenEntry();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(name, chosen->subjectName);
  // The store lists by thumbprint; whichever row 1 was, its key spec and container match.
  EXPECT_EQ(chosen->container == "cb", chosen->keySpec == kAtSignature);
  EXPECT_EQ(session_->presetContainer(), chosen->container);

  // Cancel: -102 and the store is closed.
  SetUp();
  AddToMyStore(*a_, "ca");
  AddToMyStore(*b_, "cb", kAtSignature);
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  H().ui.answers.clear();
  EXPECT_EQ(session_->SelectSignerCertificate({}), -102);
  EXPECT_FALSE(session_->storeOpen());
}

TEST_F(SessionTest, SelectionListRules) {
  // Two certificates sharing one container list once (no dialog).
  AddToMyStore(*a_, "shared");
  AddToMyStore(*b_, "shared");
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  EXPECT_EQ(session_->SelectSignerCertificate({}), 0);
  EXPECT_TRUE(H().ui.shown.empty());

  // Expired and not yet valid certificates are not listed.
  for (int64_t shift : {int64_t{40} * 86400, int64_t{-86400}}) {
    SetUp();
    AddToMyStore(*a_, "only");
    H().now += shift;
    ASSERT_EQ(session_->OpenSignerStore(), 0);
    EXPECT_EQ(session_->SelectSignerCertificate({}), -200);
    EXPECT_FALSE(session_->storeOpen());
  }
  // The same with certificates whose own dates lie in the past or the future.
  for (const char* when : {"past", "future"}) {
    SetUp();
    bool past = std::string(when) == "past";
    auto dated = testing::MakeSignerValidBetween(*dir_, when, std::string("/CN=") + when,
                                                 past ? "20200101000000Z" : "20990101000000Z",
                                                 past ? "20210101000000Z" : "21000101000000Z");
    AddToMyStore(dated, when);
    ASSERT_EQ(session_->OpenSignerStore(), 0);
    EXPECT_EQ(session_->SelectSignerCertificate({}), -200) << when;
  }
  // A certificate without key provider information is not listed.
  SetUp();
  {
    // The block closes this store before the session opens the same folder.
    auto store = MyStore::OpenAt(H().myFolder);
    ASSERT_TRUE(store->Add({Cert(*a_), std::nullopt}, nullptr));
  }
  ASSERT_EQ(session_->OpenSignerStore(), 0);
  EXPECT_EQ(session_->SelectSignerCertificate({}), -200);
}

TEST_F(SessionTest, DetectionThroughPfxGivesDeviceIdentityFromSerial) {
  UsePfx(MakePfx(*dir_, *a_, "pdet", "pw"), "pw");
  EXPECT_EQ(session_->DetectToken(), 0);
  EXPECT_TRUE(session_->selectionDone());
  std::string folded;
  uint32_t a = 0, b = 0;
  // The expected values come from the same function the session is tested against, so this checks
  // only that the serial reaches it. DeviceIdentityFolding checks the arithmetic.
  DeviceIdentityOf(SerialText(Cert(*a_)), folded, a, b);
  EXPECT_EQ(session_->deviceIdA(), a);
  EXPECT_EQ(session_->deviceIdB(), b);
  EXPECT_EQ(session_->deviceIdText(), folded);
  EXPECT_EQ(folded.size(), 16u);

  // Neither bit: no signer at all.
  SetUp();
  EXPECT_EQ(session_->DetectToken(), -200);
  EXPECT_FALSE(session_->providerName());
}

TEST_F(SessionTest, DeviceIdentityFolding) {
  std::string folded;
  uint32_t a = 0, b = 0;
  DeviceIdentityOf("0123456789ABCDEF", folded, a, b);
  // w0 "0123" w1 "4567" w2 "89AB" w3 "CDEF", little-endian words.
  EXPECT_EQ(b, 0x33323130u + 0x37363534u);
  // The first two words add up to b and the last two to a. For b, 0x33323130 + 0x37363534 =
  // 0x6A686664; for a, 0x42413938 + 0x46454443 = 0x88867D7B.
  EXPECT_EQ(a, 0x42413938u + 0x46454443u);
  DeviceIdentityOf(std::string("0123456789ABCDEF") + "\x01", folded, a, b);
  EXPECT_EQ(folded[0], '1');  // the 17th byte is added to byte 0
}

TEST_F(SessionTest, IdentityAndCertificateOfAPfxSigner) {
  UsePfx(MakePfx(*dir_, *a_, "pid", "pw"), "pw");
  SignerIdentity id;
  // A marker value: if the call wrote or cleared the field, the check below would notice.
  id.subjectDn = "kept";
  ASSERT_EQ(session_->ReadSignerIdentity(id), 0);
  EXPECT_EQ(id.subjectName, "Signer A");
  EXPECT_EQ(id.serialText, SerialText(Cert(*a_)));
  EXPECT_EQ(id.subjectDn, "kept");  // no subject DN for store and PFX signers
  SignerCertificate sc;
  ASSERT_EQ(session_->ReadSignerCertificate(sc), 0);
  EXPECT_EQ(sc.der, Cert(*a_).Der());
  EXPECT_EQ(sc.keySpec, kAtKeyExchange);
  EXPECT_EQ(sc.container, session_->presetContainer());
}

TEST_F(SessionTest, IsOwnCertificateComparesTheKeyToo) {
  UsePfx(MakePfx(*dir_, *a_, "pown2", "pw"), "pw");
  ASSERT_EQ(session_->DetectToken(), 0);
  EXPECT_EQ(session_->IsOwnCertificate(Cert(*a_).Der()), 0);
  EXPECT_EQ(session_->IsOwnCertificate(Cert(*b_).Der()), -142);
  // Bytes that don't parse as a certificate get their own code, apart from the -142 of a
  // certificate that isn't the signer's.
  EXPECT_EQ(session_->IsOwnCertificate(std::vector<uint8_t>{1, 2, 3}), -209);
  // A self-made certificate copying A's issuer and serial with another key.
  pki::Certificate a = Cert(*a_);
  std::string serialHex = ShOut("openssl x509 -in '" + a_->cert + "' -noout -serial");
  // openssl prints "serial=1F3A" and a newline. Cutting after the equals sign and dropping the
  // newline leaves "1F3A", ready for the 0x prefix below.
  serialHex = serialHex.substr(serialHex.find('=') + 1);
  serialHex.erase(serialHex.find_last_not_of("\n") + 1);
  std::string forged = *dir_ / "forged.der";
  ASSERT_EQ(Sh("openssl req -x509 -newkey rsa:1024 -nodes -keyout '" + (*dir_ / "forged.key") +
               "' -subj '/O=Org A/CN=Signer A' -set_serial 0x" + serialHex +
               " -days 30 -outform DER -out '" + forged + "'"),
            0);
  auto copy = pki::Certificate::FromDer(ReadAll(forged));
  ASSERT_TRUE(copy);
  // Checks the premise. If issuer or serial differed, the -142 below would say nothing about the
  // key comparison.
  ASSERT_TRUE(copy->SameIssuerAndSerial(a));
  EXPECT_EQ(session_->IsOwnCertificate(copy->Der()), -142);
}

TEST_F(SessionTest, RawSignaturesInBothByteOrders) {
  AddToMyStore(*big_, "big");
  H().options |= option::kSignerFromMyStore;
  std::vector<uint8_t> data = Digest20(1);
  std::vector<uint8_t> signature;
  // No detection is needed first: the call opens the store and selects the signer itself, without
  // a dialog because there is one entry.
  ASSERT_EQ(session_->SignDataRaw(data, signature), 0);
  ASSERT_EQ(signature.size(), 512u);
  std::vector<uint8_t> cert = Cert(*big_).Der();
  EXPECT_EQ(VerifyPlainSignature(data, signature, cert), 0);
  // Most significant byte first (as openssl writes it) verifies through the second attempt.
  std::vector<uint8_t> reversed(signature.rbegin(), signature.rend());
  EXPECT_EQ(VerifyPlainSignature(data, reversed, cert), 0);
  WriteAll(*dir_ / "big.data", data);
  WriteAll(*dir_ / "big.sig", reversed);
  // openssl hashes big.data itself, so this also shows that SignDataRaw signs the SHA-1 of the
  // data and does not take the 20 bytes as a finished digest.
  EXPECT_EQ(Sh("openssl pkey -in '" + big_->key + "' -pubout -out '" + (*dir_ / "big.pub") +
               "' && openssl dgst -sha1 -verify '" + (*dir_ / "big.pub") + "' -signature '" +
               (*dir_ / "big.sig") + "' '" + (*dir_ / "big.data") + "'"),
            0);

  std::vector<uint8_t> other = data;
  other[0] ^= 1;
  std::vector<uint8_t> longer = signature;
  // In least significant byte first order, a zero at the end doesn't change the number. Refusing
  // these 513 bytes therefore depends on comparing the length with the 512-byte key.
  longer.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> data, signature, certificate;
    int32_t rc;
  } cases[] = {
      {"other data", other, signature, cert, -210},
      {"other key", data, signature, Cert(*a_).Der(), -210},
      {"longer than the key", data, longer, cert, -210},
      {"empty signature", data, {}, cert, -210},
      {"certificate garbage", data, signature, {0x30, 0x03, 1, 2, 3}, -142},
      {"no certificate", data, signature, {}, -142},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyPlainSignature(c.data, c.signature, c.certificate), c.rc) << c.name;
}

TEST_F(SessionTest, SignaturesMadeByOpensslVerify) {
  std::vector<uint8_t> data = {'a', 'b', 'c'};
  WriteAll(*dir_ / "o.data", data);
  ASSERT_EQ(Sh("openssl dgst -sha1 -sign '" + a_->key + "' -out '" + (*dir_ / "o.sig") + "' '" +
               (*dir_ / "o.data") + "'"),
            0);
  // The certificate is passed as PEM here and as DER elsewhere; both forms are accepted.
  EXPECT_EQ(VerifyPlainSignature(data, ReadAll(*dir_ / "o.sig"), ReadAll(a_->cert)), 0);

  std::vector<uint8_t> digest = Digest20(5);
  WriteAll(*dir_ / "o.content", digest);
  // -nodetach puts the content inside the message, and -noattr makes the signature cover the
  // content directly, the layout this code writes itself.
  ASSERT_EQ(Sh("openssl cms -sign -binary -nodetach -noattr -md sha1 -signer '" + a_->cert +
               "' -inkey '" + a_->key + "' -in '" + (*dir_ / "o.content") +
               "' -outform DER -out '" + (*dir_ / "o.p7") + "'"),
            0);
  std::vector<uint8_t> message = ReadAll(*dir_ / "o.p7");
  Pkcs7Reading reading;
  ASSERT_TRUE(ReadPkcs7Signature(message, reading));
  EXPECT_EQ(reading.content, digest);
  EXPECT_TRUE(reading.signatureValid);
  auto parsed = pki::SignedMessage::Parse(message);
  std::vector<uint8_t> stored = parsed->Signer(0).encryptedDigest;
  // The message stores the signature most significant byte first, while the reader hands it out
  // reversed, in the order SignDataRaw uses.
  EXPECT_EQ(reading.encryptedDigest, std::vector<uint8_t>(stored.rbegin(), stored.rend()));
  EXPECT_EQ(CheckSealSignature({message, true, true, digest, {}, {}}), 0);
}

TEST_F(SessionTest, SealSignatureCheck) {
  // Every call overwrites the same two files, so the message is returned as bytes before the next
  // call replaces it.
  auto cms = [&](const std::vector<uint8_t>& content, const char* md) {
    WriteAll(*dir_ / "c.in", content);
    EXPECT_EQ(Sh(std::string("openssl cms -sign -binary -nodetach -noattr -md ") + md +
                 " -signer '" + a_->cert + "' -inkey '" + a_->key + "' -in '" + (*dir_ / "c.in") +
                 "' -outform DER -out '" + (*dir_ / "c.p7") + "'"),
              0);
    return ReadAll(*dir_ / "c.p7");
  };
  std::vector<uint8_t> digest = Digest20(7);
  std::vector<uint8_t> sealData = {'s', 'e', 'a', 'l', 0, 0, 0, 1};
  auto sealDigest = Sha1Digest(sealData);
  std::vector<uint8_t> overSeal(sealDigest.begin(), sealDigest.end());
  std::vector<uint8_t> otherDigest = Digest20(8);
  std::vector<uint8_t> longContent(21, 1);
  std::vector<uint8_t> certificate = Cert(*a_).Der();
  // With digestSigned the content must equal the given digest; without it, the SHA-1 of the seal
  // data. The SHA-256 case has the right content and fails on the signer's digest algorithm alone.
  // An empty signature gives 0, so 0 can also mean the seal is unsigned.
  struct Case {
    const char* name;
    std::vector<uint8_t> signature;
    bool digestSigned;
    int32_t rc;
  } cases[] = {
      {"digest signed", cms(digest, "sha1"), true, 0},
      {"seal data signed", cms(overSeal, "sha1"), false, 0},
      {"other digest", cms(otherDigest, "sha1"), true, -210},
      {"21-byte content", cms(longContent, "sha1"), true, -210},
      {"SHA-256 signer digest", cms(digest, "sha256"), true, -210},
      {"garbage", {0x30, 0x00}, true, -210},
      {"unsigned seal", {}, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSealSignature({c.signature, true, c.digestSigned, digest, sealData, {}}), c.rc)
        << c.name;
  }
  // A raw signature is checked against the stored certificate.
  AddToMyStore(*a_, "raw");
  H().options |= option::kSignerFromMyStore;
  std::vector<uint8_t> raw;
  ASSERT_EQ(session_->SignDataRaw(sealData, raw), 0);
  // The raw signature was made over sealData, so it passes only when the check is told that the
  // seal data was signed. The next line changes that one flag and gets -210.
  EXPECT_EQ(CheckSealSignature({raw, false, false, digest, sealData, certificate}), 0);
  EXPECT_EQ(CheckSealSignature({raw, false, true, digest, sealData, certificate}), -210);
}

TEST_F(SessionTest, ForgetAndDropSelection) {
  UsePfx(MakePfx(*dir_, *a_, "pforget", "pw"), "pw");
  ASSERT_EQ(session_->DetectToken(), 0);
  // Dropping keeps the PFX bytes and the password, but the next use imports again.
  session_->DropSelection();
  EXPECT_FALSE(session_->chosenCertificate());
  EXPECT_FALSE(session_->providerName());
  EXPECT_EQ(session_->software().importedCount(), 0u);
  EXPECT_FALSE(H().pfxData.empty());
  EXPECT_EQ(H().pfxPassword.str(), "pw");
  ASSERT_EQ(session_->DetectToken(), 0);
  EXPECT_EQ(session_->software().importedCount(), 1u);
  // Forgetting everything drops the bytes and the password.
  session_->ForgetSigner(true);
  EXPECT_TRUE(H().pfxData.empty());
  EXPECT_TRUE(H().pfxPath.empty());
  EXPECT_TRUE(H().pfxPassword.empty());
  EXPECT_EQ(session_->software().importedCount(), 0u);
  PreparedSigner prepared;
  // The PFX option bit is still set, but bytes, path and picker are all absent, so preparing fails
  // and returns 0.
  EXPECT_EQ(session_->PreparePkcs7Signer(prepared), 0u);
}

TEST_F(SessionTest, RemoveStoreCertificate) {
  AddToMyStore(*a_, "ra");
  AddToMyStore(*b_, "rb");
  // An empty serial matches nothing: the call succeeds and both certificates stay.
  EXPECT_EQ(session_->RemoveStoreCertificate(""), 0);
  EXPECT_EQ(MyStore::OpenAt(H().myFolder)->Certificates().size(), 2u);
  EXPECT_EQ(session_->RemoveStoreCertificate(SerialText(Cert(*a_))), 0);
  auto left = MyStore::OpenAt(H().myFolder)->Certificates();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].certificate.Der(), Cert(*b_).Der());
  // Removing a certificate also removes its key container, so no private key is left without an
  // owner.
  EXPECT_EQ(MyStore::OpenAt(H().myFolder)->KeyContainers(), std::vector<std::string>{"rb"});
}

TEST_F(SessionTest, StoreKeysArePrivate) {
  AddToMyStore(*a_, "perm");
  std::string keyFile = H().myFolder + "/keys/perm.p8";
  struct stat st {};
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(H().myFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto store = MyStore::OpenAt(H().myFolder);
  EXPECT_TRUE(store->LoadKey("perm"));
  // The same open store refuses the key now, so the file mode is checked at every load and not
  // just when the store is opened.
  chmod(keyFile.c_str(), 0644);
  EXPECT_FALSE(store->LoadKey("perm"));  // readable by others: refused
}

TEST_F(SessionTest, PfxPathNamingAFifoIsRefusedWithoutWaitingForAWriter) {
  // Page script names the PFX file; a FIFO there must not block the page.
  std::string fifo = *dir_ / ("fifo" + std::to_string(counter_++) + ".pfx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  H().pfxPath = fifo;
  H().options |= option::kSignWithPfx;
  // Opening a FIFO for reading normally blocks until a writer appears, so the call runs on its own
  // thread and the test can stop waiting after five seconds.
  std::future<int32_t> result =
      std::async(std::launch::async, [this] { return session_->OpenSignerStore(); });
  const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!finished) {
    // Releases a reader blocked in open(): a writer comes and goes.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  EXPECT_TRUE(finished) << "reading the PFX path waited for a FIFO writer";
  EXPECT_EQ(result.get(), -9);
  EXPECT_TRUE(H().pfxPath.empty());
  EXPECT_TRUE(testing::Exists(fifo));  // not ours: never deleted
}

TEST_F(SessionTest, StoreFolderWritableByOthersIsRefused) {
  // Others who may write into the folder could plant certificates and
  // sidecars naming the user's key containers, or swap files.
  for (const char* sub : {"", "/keys"}) {
    std::string folder = *dir_ / ("open" + std::to_string(counter_++));
    // The first open creates the folder and its keys subfolder, both of which are then loosened in
    // turn. Each of them is checked at every open.
    ASSERT_TRUE(MyStore::OpenAt(folder));
    std::string loose = folder + sub;
    ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
    EXPECT_FALSE(MyStore::OpenAt(folder)) << loose;
    ASSERT_EQ(chmod(loose.c_str(), 0750), 0);
    EXPECT_TRUE(MyStore::OpenAt(folder)) << loose;  // readable by the group only: accepted
  }
}

}  // namespace
}  // namespace velumar::crypto
