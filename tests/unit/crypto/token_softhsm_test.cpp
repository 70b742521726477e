// USB keys over PKCS#11 with a SoftHSM2 token of the test's own: detection
// through the configured module, signing on the token (checked with
// openssl), the PIN step, the PIN cache and its lifetime, CardLogin's
// login and the seal object chain.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "crypto/digest.h"
#include "crypto/signing/signer.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "support/builtin_scope.h"
#include "support/fake_ui.h"
#include "support/softhsm_token.h"

namespace velumar::crypto {
namespace {

using testing::ReadAll;
using testing::Sh;
using testing::ShOut;
using testing::TempDir;
using testing::WriteAll;

// A UI whose timers fire when the test's clock passes them.
class ClockedUi : public testing::FakeUi {
 public:
  // The clock is held by reference and shared with the fixture, whose monotonicMs reads the same
  // variable. Timers and the session's own time checks therefore move together.
  explicit ClockedUi(int64_t& clockMs) : clockMs_(clockMs) {}
  uint32_t SetTimer(uint32_t ms, ui::TimerCallback cb) override {
    uint32_t id = FakeUi::SetTimer(ms, std::move(cb));
    due_[id] = clockMs_ + ms;
    return id;
  }
  void KillTimer(uint32_t id) override {
    FakeUi::KillTimer(id);
    due_.erase(id);
  }
  // The clock jumps to its final value before any callback runs, so a callback sees the end of the
  // step and not its own due time. Timers fire once, in order of id, not of due time.
  void Advance(int64_t ms) {
    clockMs_ += ms;
    for (bool fired = true; fired;) {
      fired = false;
      // The scan starts again after each callback, because KillTimer erases the entry being
      // visited and the callback may set or kill other timers.
      for (auto [id, due] : due_) {
        if (due > clockMs_) continue;
        // The callback is copied out first, since KillTimer runs before the call and may drop the
        // stored one.
        ui::TimerCallback cb = timers[id].callback;
        KillTimer(id);
        cb();
        fired = true;
        break;
      }
    }
  }

 private:
  int64_t& clockMs_;
  std::map<uint32_t, int64_t> due_;
};

// Gives each test its own SoftHSM token, a session wired to the fixture's members, and a clock
// that moves through ui_.Advance. Tests steer the session by changing settings_, options_ and
// typed_, and observe it through pinDialogs_ and reports_.
class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key usage goes into the token here, so a derived fixture must set keyUsage_ in its
    // constructor.
    token_ = testing::MakeSoftHsmToken(dir_, keyUsage_);
    session_ = std::make_unique<SignerSession>(Environment());
  }
  void TearDown() override {
    // The session goes first, while the members its callbacks use are still alive.
    session_.reset();
    unsetenv("VELUMAR_TOKEN_MODULES");
  }

  // The callbacks capture the fixture and read its members when called, so a test can change
  // settings_ or queue a PIN after the session was built. The pfx members are passed as pointers
  // and must outlive the session as well.
  SignerEnvironment Environment() {
    SignerEnvironment env;
    env.ui = &ui_;
    env.ansi = [this]() -> const text::AnsiCodec& { return ansi_; };
    env.options = [this] { return options_; };
    // Bits are added and never cleared here, so a test that builds several sessions has to reset
    // options_ itself.
    env.setOptions = [this](uint32_t bits) { options_ |= bits; };
    env.pfxPath = &pfxPath_;
    env.pfxPassword = &pfxPassword_;
    env.pfxData = &pfxData_;
    // Wall time stays real. Advance moves just the monotonic clock, which the PIN lifetime and the
    // detection interval follow.
    env.now = [] { return static_cast<int64_t>(time(nullptr)); };
    env.monotonicMs = [this] { return clockMs_; };
    env.tokenSettings = [this] { return settings_; };
    env.askPin = [this]() -> std::optional<SecretString> {
      // Cancelled dialogs count too. An empty queue means the user cancelled, so a test that
      // queues no PIN also proves that none was needed when the operation succeeds.
      ++pinDialogs_;
      if (typed_.empty()) return std::nullopt;
      SecretString pin(typed_.front());
      typed_.pop_front();
      return pin;
    };
    env.report = [this](const std::string& line) { reports_.push_back(line); };
    // There is no "MY" store, so choosing a signer from it must fail.
    env.openMyStore = [] { return std::optional<MyStore>(); };
    return env;
  }

  // A PKCS#7 signature over `digest`, empty when signing failed.
  std::vector<uint8_t> SignPkcs7(std::span<const uint8_t> digest) {
    PreparedSigner prepared;
    // The length from the first step sizes the message in the second, and zero means that no
    // signer could be prepared.
    size_t length = session_->PreparePkcs7Signer(prepared);
    if (length == 0) return {};
    return session_->EncodePkcs7Signature(digest, length, prepared);
  }

  // The token's certificate is passed as the trusted one. The extracted content is compared too,
  // because a valid signature alone wouldn't show that it covers the expected bytes.
  bool CmsVerifies(const std::vector<uint8_t>& message, std::span<const uint8_t> content) {
    WriteAll(dir_ / "m.der", message);
    if (Sh("openssl cms -verify -inform DER -binary -in '" + (dir_ / "m.der") + "' -CAfile '" +
           token_.certPem + "' -out '" + (dir_ / "m.out") + "' >/dev/null 2>&1") != 0)
      return false;
    std::vector<uint8_t> out = ReadAll(dir_ / "m.out");
    return out == std::vector<uint8_t>(content.begin(), content.end());
  }

  TempDir dir_;
  uint32_t options_ = option::kSignHtmlDigest;
  std::string keyUsage_ = "digitalSignature,nonRepudiation";
  testing::SoftHsmToken token_;
  int64_t clockMs_ = 1000000;
  // Must stay below clockMs_, since members are built in order of declaration and ui_ binds a
  // reference to it.
  ClockedUi ui_{clockMs_};
  text::AnsiCodec ansi_{936};
  std::string pfxPath_;
  SecretString pfxPassword_;
  LockedBytes pfxData_;
  // The 300 is the PIN lifetime in seconds, which the steps of 299 s and 301 s in the cache test
  // lie on either side of.
  token::TokenSettings settings_{"velumar-softhsm", "Velumar Test CSP", 0, 300};
  std::deque<std::string> typed_;
  int pinDialogs_ = 0;
  std::vector<std::string> reports_;
  std::unique_ptr<SignerSession> session_;
};

TEST_F(TokenTest, DetectsTheConfiguredModuleWithTheTokenSerialAsIdentity) {
  ASSERT_EQ(session_->DetectToken(), 0);
  EXPECT_EQ(session_->keyType(), 119);
  EXPECT_EQ(session_->providerName().value_or("?"), "Velumar Test CSP");
  // The expected serial comes from a separate program, so the session isn't checked against its
  // own reading.
  std::string serial = ShOut("pkcs11-tool --module " + std::string(testing::kSoftHsmModule) +
                             " -L 2>/dev/null | sed -n 's/.*serial num *: //p' | head -1");
  while (!serial.empty() && (serial.back() == '\n' || serial.back() == ' ')) serial.pop_back();
  ASSERT_EQ(serial.size(), 16u);
  EXPECT_EQ(session_->deviceIdText(), serial);
  std::string folded;
  uint32_t a = 0, b = 0;
  // The two numbers are derived from the serial text, so the same token gives the same pair in any
  // session.
  DeviceIdentityOf(serial, folded, a, b);
  EXPECT_EQ(session_->deviceIdA(), a);
  EXPECT_EQ(session_->deviceIdB(), b);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TokenTest, MissingConfiguredModuleIsReportedAndNothingIsFound) {
  // Takes effect although the session already exists, because the settings are read at detection.
  settings_.pkcs11Module = "no-such-module.dll";
  EXPECT_EQ(session_->DetectToken(), rc::kNoSigner);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("no-such-module.dll"), std::string::npos);
}

TEST_F(TokenTest, Pkcs7SignatureVerifiesAndThePinCacheLastsItsTime) {
  typed_ = {testing::kTokenUserPin};
  const Sha1Value digest = Sha1Digest(std::string_view("token text"));
  // No DetectToken call comes first: signing finds the token by itself.
  std::vector<uint8_t> m = SignPkcs7(digest);
  ASSERT_FALSE(m.empty());
  EXPECT_TRUE(CmsVerifies(m, digest));
  EXPECT_EQ(pinDialogs_, 1);
  SignerCertificate certificate;
  ASSERT_EQ(session_->ReadSignerCertificate(certificate), 0);
  EXPECT_EQ(certificate.der, ReadAll(token_.certDer));
  // This token's usage has nonRepudiation and no keyEncipherment, which gives a signature key.
  // ExchangeKeyTokenTest covers the other case.
  EXPECT_EQ(certificate.keySpec, kAtSignature);

  // Each signing renews the record: 240 s, then 299 s after it, no dialog;
  // 301 s after that one the PIN is asked again.
  ui_.Advance(240000);
  EXPECT_FALSE(SignPkcs7(digest).empty());
  ui_.Advance(299000);
  // 539 s have now passed since the dialog, more than the 300 s lifetime, so this succeeds without
  // a PIN just because the signing at 240 s renewed the record.
  EXPECT_FALSE(SignPkcs7(digest).empty());
  EXPECT_EQ(pinDialogs_, 1);
  ui_.Advance(301000);
  // Checked before any signing or login, so the record has to go when its time runs out and not at
  // the next use.
  EXPECT_TRUE(session_->tokens().pinCache().empty());
  typed_ = {testing::kTokenUserPin};
  EXPECT_TRUE(CmsVerifies(SignPkcs7(digest), digest));
  EXPECT_EQ(pinDialogs_, 2);
}

TEST_F(TokenTest, RejectedPinEmptiesTheCacheAndFailsTheSigning) {
  typed_ = {"000000"};
  const Sha1Value digest = Sha1Digest(std::string_view("x"));
  EXPECT_TRUE(SignPkcs7(digest).empty());
  EXPECT_TRUE(session_->tokens().pinCache().empty());
  // A cancelled dialog fails too; the right PIN signs.
  EXPECT_TRUE(SignPkcs7(digest).empty());
  typed_ = {testing::kTokenUserPin};
  EXPECT_TRUE(CmsVerifies(SignPkcs7(digest), digest));
  // A PIN enters the cache after the token has accepted it, unlike the rejected one above.
  EXPECT_FALSE(session_->tokens().pinCache().empty());
  // A wrong PIN from script is checked although the token is logged in, and
  // it empties the cache.
  EXPECT_EQ(session_->CardLoginToken(SecretString("999999")), rc::kWrongPin);
  EXPECT_TRUE(session_->tokens().pinCache().empty());
  EXPECT_EQ(session_->CardLoginToken(SecretString(testing::kTokenUserPin)), 0);
}

TEST_F(TokenTest, CardLoginAsksOnceAndALoggedInTokenNeedsNoPin) {
  typed_ = {testing::kTokenUserPin};
  // An empty PIN makes the login ask through the dialog, whereas a given PIN is checked as it is.
  EXPECT_EQ(session_->CardLoginToken(SecretString()), 0);
  EXPECT_EQ(pinDialogs_, 1);
  EXPECT_EQ(session_->CardLoginToken(SecretString()), 0);
  std::vector<uint8_t> signature;
  // The queue is empty by now, so this signing would fail if it asked for a PIN.
  EXPECT_EQ(session_->SignDataRaw(std::vector<uint8_t>{1, 2, 3}, signature), 0);
  EXPECT_EQ(pinDialogs_, 1);
  // Cancel on a fresh login is a failed login.
  ui_.Advance(301000);
  // The lifetime has passed and the queue is empty, so the dialog opens and is cancelled.
  // Cancelling returns the same code as a wrong PIN.
  EXPECT_EQ(session_->CardLoginToken(SecretString()), rc::kWrongPin);
}

TEST_F(TokenTest, WithoutCacheTimeNothingIsCachedAndThePinIsAskedOnce) {
  settings_.pinTimeSeconds = 0;
  typed_ = {testing::kTokenUserPin};
  const Sha1Value digest = Sha1Digest(std::string_view("no cache"));
  EXPECT_TRUE(CmsVerifies(SignPkcs7(digest), digest));
  EXPECT_TRUE(session_->tokens().pinCache().empty());
  // With nothing cached and no PIN queued, this signing succeeds because the token is still logged
  // in from the first one.
  EXPECT_TRUE(CmsVerifies(SignPkcs7(digest), digest));
  EXPECT_EQ(pinDialogs_, 1);
}

TEST_F(TokenTest, RawSignatureReversedVerifiesWithOpenssl) {
  typed_ = {testing::kTokenUserPin};
  const std::string text = "raw token data";
  std::vector<uint8_t> data(text.begin(), text.end());
  std::vector<uint8_t> signature;
  ASSERT_EQ(session_->SignDataRaw(data, signature), 0);
  // 256 bytes is the signature length of a 2048-bit RSA key.
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_EQ(VerifyPlainSignature(data, signature, ReadAll(token_.certDer)), 0);
  // SignDataRaw returns the least significant byte first and VerifyPlainSignature takes it that
  // way, but openssl expects the most significant byte first.
  std::vector<uint8_t> msbFirst(signature.rbegin(), signature.rend());
  WriteAll(dir_ / "raw.sig", msbFirst);
  WriteAll(dir_ / "raw.txt", data);
  EXPECT_EQ(Sh("openssl x509 -in '" + token_.certPem + "' -pubkey -noout > '" + (dir_ / "pub.pem") +
               "' && openssl dgst -sha1 -verify '" + (dir_ / "pub.pem") + "' -signature '" +
               (dir_ / "raw.sig") + "' '" + (dir_ / "raw.txt") + "' >/dev/null 2>&1"),
            0);
}

TEST_F(TokenTest, SealObjectChainOfThreeLinksReadsBack) {
  ASSERT_EQ(session_->DetectToken(), 0);
  // Splits into links of 20000, 20000 and 5000 bytes.
  std::vector<uint8_t> seal(45000);
  // The pattern repeats every 256 bytes and 20000 isn't a multiple of that, so the links start at
  // different values and a wrong order would show.
  for (size_t i = 0; i < seal.size(); ++i) seal[i] = static_cast<uint8_t>(i * 7 + 3);
  seal[0] = 'L';
  std::vector<uint8_t> read;
  EXPECT_EQ(session_->ReadTokenSealObject(read), rc::kKeyError);  // none yet
  typed_ = {testing::kTokenUserPin};
  // Writing needs a login and uses the queued PIN, while the reads before and after it ask for
  // none.
  ASSERT_EQ(session_->tokens().WriteSealObject(seal), 0);
  ASSERT_EQ(session_->ReadTokenSealObject(read), 0);
  EXPECT_EQ(read, seal);
  // The second link, as another PKCS#11 program reads it.
  ASSERT_EQ(Sh(testing::Pkcs11Tool("--read-object --type data --application-label SEAL1E -o '" +
                                   (dir_ / "link2") + "'")),
            0);
  EXPECT_EQ(ReadAll(dir_ / "link2"),
            std::vector<uint8_t>(seal.begin() + 20000, seal.begin() + 40000));
}

TEST_F(TokenTest, TableRowsByMappedNameExcludeMaskAndProviderOnlyRows) {
  // With no module or provider configured, detection falls back on its table of known names, and a
  // row can match when the map file gives its name a module.
  settings_.pkcs11Module.clear();
  settings_.providerName.clear();
  struct Case {
    const char* map;
    uint32_t excludeMask;
    int32_t keyType;  // 0: nothing found
    const char* provider;
    int32_t sealRead;
    const char* alsoMapped = nullptr;  // a second name the map gives the module
    bool signerFromMyStore = false;
  };
  // Key type, provider name and seal result all follow from the mapped name, as the same SoftHSM
  // module serves every row. The two rows with mask 0x20 show that it removes the ePass3003 row
  // and leaves key type 8 alone.
  const Case cases[] = {
      {"library JSCACSP11.dll", 0, 6, "EnterSafe ePass3003 CSP For JSCA v1.0", rc::kKeyError},
      {"library ShuttleCsp11_3003.dll", 0, 6, "EnterSafe ePass3003 CSP v1.0", rc::kKeyError},
      // "<CARDRMV>" 20: the ePass3003 row is skipped and detection goes on.
      {"library JSCACSP11.dll", 0x20, 0, "", 0},
      {"library cypkcs11.dll", 0x20, 8, "CCIT Smartcard CSP V1.0", rc::kKeyError},
      // A provider known only by name, served by the module the map gives it:
      // found with the token's identity, but it has no readable seal object.
      {"provider GDCA USB Key RSA Full Cryptographic Provider v1.0", 0, 19,
       "GDCA USB Key RSA Full Cryptographic Provider v1.0", rc::kCspNotInstalled},
      {"library DMPKCS11.dll", 0, 11, "Koal Cryptographic Service Provider v1.0", rc::kKeyError},
      // When the eSafe provider can be opened, key type 11 takes its name and
      // the signer comes from the "MY" store, which is empty here.
      {"library DMPKCS11.dll", 0, 11, "", 0, "provider eSafe Cryptographic Service Provider v1.0",
       true},
  };
  for (const Case& c : cases) {
    std::string map = std::string(c.map) + " = " + testing::kSoftHsmModule + "\n";
    if (c.alsoMapped) map += std::string(c.alsoMapped) + " = " + testing::kSoftHsmModule + "\n";
    testing::WriteText(token_.mapFile, map);
    settings_.excludeMask = c.excludeMask;
    // A row whose signer comes from the "MY" store sets an option bit that would otherwise carry
    // over into the next row.
    options_ = option::kSignHtmlDigest;
    // A new session per row starts without an earlier detection, which would be reused because the
    // clock doesn't move in this loop.
    session_ = std::make_unique<SignerSession>(Environment());
    const int32_t detected = session_->DetectToken();
    EXPECT_EQ((options_ & option::kSignerFromMyStore) != 0, c.signerFromMyStore) << c.map;
    if (c.signerFromMyStore) {
      // The token was found, then the store selection failed.
      EXPECT_EQ(detected, rc::kNoSigner) << c.map;
      // The provider name taken during detection must be gone again after the failure.
      EXPECT_FALSE(session_->providerName());
      continue;
    }
    EXPECT_EQ(detected, c.keyType == 0 ? rc::kNoSigner : 0) << c.map;
    EXPECT_EQ(session_->keyType(), c.keyType) << c.map;
    if (c.keyType == 0) continue;
    EXPECT_EQ(session_->providerName().value_or(""), c.provider);
    EXPECT_EQ(session_->deviceIdText().size(), 16u);
    std::vector<uint8_t> seal;
    EXPECT_EQ(session_->ReadTokenSealObject(seal), c.sealRead) << c.map;
    // The detected module serves the provider: its certificate is the token's.
    SignerCertificate certificate;
    ASSERT_EQ(session_->ReadSignerCertificate(certificate), 0) << c.map;
    EXPECT_EQ(certificate.der, ReadAll(token_.certDer));
  }
}

TEST_F(TokenTest, DetectionWithinFifteenSecondsOfTheLastDoesNotProbe) {
  ASSERT_EQ(session_->DetectToken(), 0);
  // A probe now would find nothing (and report the missing module).
  settings_.pkcs11Module = "no-such-module.dll";
  // One second short of the limit, so the earlier result is returned and the changed setting goes
  // unnoticed.
  ui_.Advance(14000);
  EXPECT_EQ(session_->DetectToken(), 0);
  EXPECT_EQ(session_->keyType(), 119);
  EXPECT_TRUE(reports_.empty());
  // Now 29 s after the probe and 15 s after the reused result, so detection probes again and meets
  // the missing module.
  ui_.Advance(15000);
  EXPECT_EQ(session_->DetectToken(), rc::kNoSigner);
  EXPECT_EQ(reports_.size(), 1u);
}

class ExchangeKeyTokenTest : public TokenTest {
 protected:
  // Set in the constructor because SetUp, which runs later, creates the token with it.
  ExchangeKeyTokenTest() { keyUsage_ = "digitalSignature,keyEncipherment"; }
};

TEST_F(ExchangeKeyTokenTest, KeyEnciphermentMakesAnExchangeKey) {
  SignerCertificate certificate;
  ASSERT_EQ(session_->ReadSignerCertificate(certificate), 0);
  EXPECT_EQ(certificate.keySpec, kAtKeyExchange);
  EXPECT_EQ(certificate.container, "4B01");
}

// ---- Bad modules: a proxy over the token with one fault each ----

class BadModuleTest : public TokenTest {
 protected:
  // Installs a copy of the proxy with `fault` as the configured module.
  std::string UseFaultModule(const std::string& fault) {
    // The copies have the same contents, so the file name is what tells the proxy which fault to
    // show.
    const std::string path = dir_ / ("libp11-fault-" + fault + ".so");
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(Sh("cp '" + std::string(VELUMAR_P11_PROXY) + "' '" + path + "'"), 0);
    // Replaces the whole map, so the faulty module is the one library it names.
    testing::WriteText(token_.mapFile, "library bad-module = " + path + "\n");
    settings_.pkcs11Module = "bad-module";
    return path;
  }
  testing::BuiltinScope builtin_;
};

TEST_F(BadModuleTest, ModulesThatFailTheirCheckAreNeverLoaded) {
  // Keeps the hang-init row short, as that module has to be waited for until the check gives up.
  builtin_->tokenCheckSeconds = 2;
  struct Case {
    const char* fault;
    const char* why;  // in the report line
  };
  const Case cases[] = {
      {"crash-load", "crashed"},
      {"hang-init", "hung"},
      {"init-fail", "C_Initialize failed"},
      {"missing-sign", "lacks C_Sign"},
      {"slots-huge", "out of bounds"},
      {"slots-grow", "out of bounds"},
  };
  for (const Case& c : cases) {
    // The list belongs to the fixture and outlives the sessions, so the earlier row's line has to
    // go before the count below.
    reports_.clear();
    session_ = std::make_unique<SignerSession>(Environment());
    const std::string path = UseFaultModule(c.fault);
    EXPECT_EQ(session_->DetectToken(), rc::kNoSigner) << c.fault;
    ASSERT_EQ(reports_.size(), 1u) << c.fault;
    // The line names the resolved path, not the configured name "bad-module", so an operator can
    // tell which file was refused.
    EXPECT_NE(reports_[0].find(path), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find(c.why), std::string::npos) << reports_[0];
    // Once per library: the next detection says nothing more.
    EXPECT_EQ(session_->DetectToken(), rc::kNoSigner) << c.fault;
    EXPECT_EQ(reports_.size(), 1u) << c.fault;
  }
}

TEST_F(BadModuleTest, AbsurdAnswersAfterLoadingFailTheirOperation) {
  struct Case {
    const char* fault;
    int32_t certificate;  // ReadSignerCertificate
    int32_t raw;          // SignDataRaw
  };
  const Case cases[] = {
      {"attr-huge", rc::kNoPrivateKey, rc::kNoPrivateKey},
      {"find-over", rc::kNoSigner, rc::kNoSigner},
      {"sig-over", 0, rc::kNoPrivateKey},
  };
  for (const Case& c : cases) {
    session_ = std::make_unique<SignerSession>(Environment());
    UseFaultModule(c.fault);
    // These modules pass the load check and are detected normally. Their faults appear in later
    // calls, so every operation has to check the answers it gets.
    ASSERT_EQ(session_->DetectToken(), 0) << c.fault;
    EXPECT_EQ(session_->keyType(), 119);
    SignerCertificate certificate;
    // For sig-over the certificate is still readable, since that fault is confined to signing,
    // while the other two rows already fail here.
    EXPECT_EQ(session_->ReadSignerCertificate(certificate), c.certificate) << c.fault;
    // Assigned and not appended, so a PIN that an earlier row left unused can't pile up.
    typed_ = {testing::kTokenUserPin};
    std::vector<uint8_t> signature;
    EXPECT_EQ(session_->SignDataRaw(std::vector<uint8_t>{1}, signature), c.raw) << c.fault;
    // A failed signing must leave the output empty, with no partial bytes for the caller to take.
    EXPECT_TRUE(signature.empty());
  }
}

TEST_F(BadModuleTest, PulledTokenIsForgottenAndFoundAgainWhenPutBack) {
  UseFaultModule("pulled");
  // The token counts as pulled while a file exists at this path, so creating and deleting the file
  // stands for unplugging the key and putting it back.
  const std::string pulled = dir_ / "pulled";
  setenv("VELUMAR_P11_PULLED", pulled.c_str(), 1);
  typed_ = {testing::kTokenUserPin};
  const std::vector<uint8_t> data = {'a', 'b'};
  std::vector<uint8_t> signature;
  ASSERT_EQ(session_->SignDataRaw(data, signature), 0);
  ASSERT_FALSE(session_->tokens().pinCache().empty());

  WriteAll(pulled, {});
  // Within the detection throttle the poll still sees the key is gone.
  ui_.Advance(2000);
  EXPECT_EQ(session_->SignDataRaw(data, signature), rc::kNoSigner);
  // Two seconds is far inside the 300 s lifetime, so it is the removal that empties the cache.
  EXPECT_TRUE(session_->tokens().pinCache().empty());
  EXPECT_FALSE(session_->providerName().has_value());
  // The missing token is noticed before any PIN is asked for: the count of two at the end leaves
  // no room for a dialog here.
  EXPECT_EQ(session_->CardLoginToken(SecretString()), rc::kNoSigner);

  unlink(pulled.c_str());
  typed_ = {testing::kTokenUserPin};
  // The clock hasn't moved since the failure, so forgetting the token must also lift the
  // fifteen-second limit, or the key would stay unseen.
  ASSERT_EQ(session_->SignDataRaw(data, signature), 0);
  EXPECT_EQ(pinDialogs_, 2);  // the PIN of a pulled key is asked again
  EXPECT_EQ(VerifyPlainSignature(data, signature, ReadAll(token_.certDer)), 0);
  unsetenv("VELUMAR_P11_PULLED");
}

}  // namespace
}  // namespace velumar::crypto
