// The vendor file interfaces through the fake vendor library: detection by
// interface and library, provider names by variant, identities, seal reads
// and their bad lengths.
#include <gtest/gtest.h>

#include "crypto/signing/signer.h"
#include "platform/bytes.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "support/fake_ui.h"
#include "unit/crypto/signing_support.h"

namespace velumar::crypto {
namespace {

using testing::Sh;
using testing::TempDir;
using testing::WriteAll;

// Copies the characters only, with no terminating zero, so a serial or seal written from a literal
// is exactly as long as its text.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A seal file: its length (little-endian) and then `n` bytes.
std::vector<uint8_t> LengthFirst(uint32_t declared, size_t n) {
  // The prefix is separate from the count of bytes written; LengthFirst(100, 100) gives 104 bytes.
  // The pattern repeats every 253 bytes, out of step with round sizes, so a piece joined at the
  // wrong offset shows up in a comparison.
  std::vector<uint8_t> out;
  bytes::PutLe32(out, 0, declared);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i % 253));
  return out;
}

class VendorTokenTest : public ::testing::Test {
 protected:
  // Both variables are process-wide and name paths inside this test's own directory. They are set
  // before either path is filled: the tests add devices and the map afterwards, then open a
  // session.
  void SetUp() override {
    setenv("VELUMAR_FAKE_VENDOR", (dir_ / "devices").c_str(), 1);
    setenv("VELUMAR_TOKEN_MODULES", (dir_ / "map").c_str(), 1);
  }
  // Without this, a later test in the same process would inherit paths to this test's directory.
  void TearDown() override {
    unsetenv("VELUMAR_FAKE_VENDOR");
    unsetenv("VELUMAR_TOKEN_MODULES");
  }
  void Device(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string full = dir_ / ("devices/" + path);
    // The path sits inside single quotes in the shell command, so it must not contain one. A
    // failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(Sh("mkdir -p \"$(dirname '" + full + "')\""), 0);
    WriteAll(full, bytes);
  }
  // The module map names the fake library under these library names.
  void Map(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + " = " + VELUMAR_FAKE_VENDOR_LIBRARY + "\n";
    WriteAll(dir_ / "map", Bytes(text));
  }
  // The environment holds pointers to the fixture's members and lambdas over `this`, so a session
  // must not outlive the test. Each call builds a new session, which is how a test detects again
  // after changing the devices or the map.
  std::unique_ptr<SignerSession> Session() {
    SignerEnvironment env;
    env.ui = &ui_;
    env.ansi = [this]() -> const text::AnsiCodec& { return ansi_; };
    env.options = [] { return uint32_t{0}; };
    env.pfxPath = &pfxPath_;
    env.pfxPassword = &pfxPassword_;
    env.pfxData = &pfxData_;
    env.now = [] { return static_cast<int64_t>(time(nullptr)); };
    // A constant, so no time ever passes by this clock, while `now` follows the real one.
    env.monotonicMs = [] { return int64_t{1000000}; };
    env.tokenSettings = [this] { return settings_; };
    // No store is offered and the PFX members stay empty, so the tests that expect kNoSigner have
    // no other signer to find.
    env.openMyStore = [] { return std::optional<MyStore>(); };
    return std::make_unique<SignerSession>(std::move(env));
  }

  TempDir dir_;
  testing::FakeUi ui_;
  text::AnsiCodec ansi_{936};
  std::string pfxPath_;
  SecretString pfxPassword_;
  LockedBytes pfxData_;
  token::TokenSettings settings_;
};

TEST_F(VendorTokenTest, EsfeByLibraryWithItsSealAndBadLengths) {
  struct Case {
    const char* library;
    uint32_t declared;
    size_t stored;
    const char* provider;
    int32_t read;
  };
  const Case cases[] = {
      {"library esfe_api.dll", 100, 100, "eSafe Cryptographic Service Provider v2.0", 0},
      {"library JITK_EDI.dll", 100, 100, "JITKEY Cryptographic Service Provider v1.0", 0},
      {"library esfe_api.dll", 59000, 59000, "eSafe Cryptographic Service Provider v2.0",
       rc::kInvalidObject},
      {"library esfe_api.dll", 0, 0, "eSafe Cryptographic Service Provider v2.0",
       rc::kInvalidObject},
  };
  for (const Case& c : cases) {
    // Removes the previous case's seal, so each length is read from a device tree holding one
    // file.
    Sh("rm -rf '" + (dir_ / "devices") + "'");
    Device("esfe/0/eSignature/20", LengthFirst(c.declared, c.stored));
    Map({c.library});
    auto session = Session();
    // Detection must succeed for the bad lengths too; 59000 and 0 fail only later, when the seal
    // is read.
    ASSERT_EQ(session->DetectToken(), 0) << c.library;
    EXPECT_EQ(session->keyType(), 5);
    EXPECT_EQ(session->providerName().value_or(""), c.provider);
    EXPECT_EQ(session->deviceIdText(), std::string(16, '0'));
    std::vector<uint8_t> seal;
    EXPECT_EQ(session->ReadTokenSealObject(seal), c.read) << c.declared;
    if (c.read == 0) {
      // The size excludes the prefix: a 104-byte file yields a 100-byte seal.
      EXPECT_EQ(seal.size(), c.stored);
    }
  }
}

TEST_F(VendorTokenTest, HaiTaiVariantsNameTheProviderAndALongSealSpansTwoFiles) {
  Device("haitai/A-empty/state", Bytes("0"));
  Device("haitai/B-key/state", Bytes("32"));
  Device("haitai/B-key/serial", Bytes("HT0123456789ABCD"));
  // 30004 bytes in all: file 20 takes the prefix and 29996 seal bytes, file 21 the last 4, which
  // are 142 to 145 in the pattern.
  std::vector<uint8_t> whole = LengthFirst(30000, 30000);
  Device("haitai/B-key/20", std::vector<uint8_t>(whole.begin(), whole.begin() + 4 + 29996));
  Device("haitai/B-key/21", std::vector<uint8_t>(whole.begin() + 4 + 29996, whole.end()));
  struct Case {
    std::vector<std::string> map;
    std::string driver;
    std::string provider;
  };
  const Case cases[] = {
      {{"library hkdrv.dll"}, "hkdrv.dll", "HaiTai Cryptographic Service Provider 20045"},
      {{"provider Installed HaiTai CSP"}, "", "Installed HaiTai CSP"},
      {{"library HTCSPApi_JSCA.dll"}, "", "General Cryptographic Service Provider"},
      {{"library HTCSPApi.dll"}, "", "HaiTai Cryptographic Service Provider"},
  };
  for (const Case& c : cases) {
    Map(c.map);
    // Assigned in every case, even when empty, so the first case's driver does not carry over to
    // the later ones.
    settings_.haiTaiDriver = c.driver;
    auto session = Session();
    ASSERT_EQ(session->DetectToken(), 0) << c.provider;
    EXPECT_EQ(session->keyType(), 4);
    EXPECT_EQ(session->providerName().value_or(""), c.provider);
    // Only B-key has a serial, so detection must settle on it although A-empty is present too.
    EXPECT_EQ(session->deviceIdText(), "HT0123456789ABCD");
    std::vector<uint8_t> seal;
    ASSERT_EQ(session->ReadTokenSealObject(seal), 0);
    EXPECT_EQ(seal, std::vector<uint8_t>(whole.begin() + 4, whole.end()));
  }
}

TEST_F(VendorTokenTest, MwNeedsExactlyOneKeyAndReadsItsUserFile) {
  Map({"library xcsp_eclib.dll"});
  Device("mw/2/serial", Bytes("MW00112233445566"));
  // Unlike the other seal files here, this one has no length prefix; the whole file is expected
  // back.
  Device("mw/2/10", Bytes("LAES seal of the key"));
  auto session = Session();
  ASSERT_EQ(session->DetectToken(), 0);
  EXPECT_EQ(session->keyType(), 1);
  EXPECT_EQ(session->providerName().value_or(""), "M&W eKey XCSP");
  EXPECT_EQ(session->deviceIdText(), "MW00112233445566");
  std::vector<uint8_t> seal;
  ASSERT_EQ(session->ReadTokenSealObject(seal), 0);
  EXPECT_EQ(seal, Bytes("LAES seal of the key"));
  // A second key: the probe gives way and detection goes on (to nothing).
  Device("mw/5/serial", Bytes("MW99999999999999"));
  EXPECT_EQ(Session()->DetectToken(), rc::kNoSigner);
}

TEST_F(VendorTokenTest, EpassIdentityComesFromItsSerialWords) {
  Map({"library EP1KDL20.DLL"});
  std::vector<uint8_t> serial;
  // Stored as 44 33 22 11 78 67 56 A5. The text shows the words in file order, while deviceIdA is
  // the second word and deviceIdB the first.
  bytes::PutLe32(serial, 0, 0x11223344);
  bytes::PutLe32(serial, 4, 0xA5566778);
  Device("epass/0/serial", serial);
  auto session = Session();
  ASSERT_EQ(session->DetectToken(), 0);
  EXPECT_EQ(session->keyType(), 2);
  EXPECT_EQ(session->providerName().value_or(""),
            "FTSafe ePass1000 RSA Cryptographic Service Provider");
  EXPECT_EQ(session->deviceIdText(), "11223344-A5566778");
  EXPECT_EQ(session->deviceIdA(), 0xA5566778u);
  EXPECT_EQ(session->deviceIdB(), 0x11223344u);
  std::vector<uint8_t> seal;
  EXPECT_EQ(session->ReadTokenSealObject(seal), rc::kNotSupported);
  // Two devices: more than one key.
  Device("epass/1/serial", serial);
  // The second device repeats the first one's serial, so equal serials must still count as two
  // keys.
  EXPECT_EQ(Session()->DetectToken(), rc::kNoSigner);
}

}  // namespace
}  // namespace velumar::crypto
