// PFX passwords, PINs and PFX bytes that page script hands over leave no copy
// in freed heap memory: not in the dispatch layer's argument copies, not in
// the code-page conversions, not in the PFX import. Every block freed while a
// member runs is scanned for the secret in its ANSI, UTF-8 and UTF-16 forms
// and for pieces of the PFX and of its base64 text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control/signing.h"
#include "crypto/base64.h"
#include "platform/builtin_settings.h"
#include "support/freed_memory_scan.h"
#include "unit/control/control_fixture.h"
#include "unit/crypto/signing_support.h"

namespace velumar {
namespace {

using testing::Arg;
using testing::FreedBlocksHolding;
using testing::ReadAll;
using testing::SecretForms;
using testing::TempDir;

// UTF-8; not ASCII, so its three forms differ.
const std::string kSecretUtf8 = "Pfx#\xE5\xAF\x86\xE9\x92\xA5-page-secret-61!";

class SecretWipeMembers : public testing::ControlFixture {
 protected:
  void SetUp() override {
    if (!testing::kFreedMemoryScanned) GTEST_SKIP() << "the sanitizer owns freed memory";
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    signer_ = testing::MakeSigner(dir_, "s", 2048, "/CN=Wipe Signer");
    LoadPage(ObjectHtml("seal"));
  }
  // Calls a member with arguments made before the scan; the test's own
  // copies of them are wiped before the scan ends.
  com::HRESULT Invoke(const std::string& name, std::vector<com::Variant>& args) {
    auto id = master().Table().IdOfName(name);
    EXPECT_TRUE(id) << name;
    com::Variant result;
    com::HRESULT hr = com::InvokeFromScript(master(), *id, com::MemberKind::Method, args, result);
    for (com::Variant& v : args) v.WipeText();
    return hr;
  }
  std::vector<com::Variant> SetPfxData(const std::vector<uint8_t>& pfx) {
    std::vector<com::Variant> args;
    args.push_back(Arg("SET_PFX_DATA"));
    args.push_back(Arg(0));
    args.push_back(Arg(0));
    args.push_back(Arg(crypto::Base64Encode(pfx)));
    return args;
  }
  // Pieces that only a copy of the PFX (or of its base64 text, in 8-bit or
  // UTF-16 form) holds.
  static std::vector<std::string> PfxPieces(const std::vector<uint8_t>& pfx) {
    std::string der(pfx.begin(), pfx.end());
    std::string text = crypto::Base64Encode(pfx).substr(pfx.size() / 2, 64);
    std::u16string wide = text::Utf8ToUtf16(text);
    return {der.substr(der.size() / 2, 48), text,
            std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)};
  }

  TempDir dir_;
  testing::TestSigner signer_;
};

TEST_F(SecretWipeMembers, PfxImportedFromPageData) {
  const std::string& defaultPassword = settings::Builtin().defaultPfxPassword;
  const std::vector<uint8_t> pfx = ReadAll(testing::MakePfx(dir_, signer_, "d", defaultPassword));
  std::vector<std::string> patterns = PfxPieces(pfx);
  std::u16string wide = text::Utf8ToUtf16(defaultPassword);
  patterns.emplace_back(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  std::vector<com::Variant> set = SetPfxData(pfx);
  std::vector<com::Variant> sign{Arg("signed text"), Arg(""), Arg(0)};
  EXPECT_EQ(0, FreedBlocksHolding(patterns, [&] {
              EXPECT_EQ(Invoke("SetSealComment", set), com::S_OK);
              EXPECT_EQ(Invoke("CertSignData", sign), com::S_OK);
            }));
  EXPECT_NE(control::Signer(process).chosenCertificate(), std::nullopt);
}

TEST_F(SecretWipeMembers, PfxPasswordFromPageAndTypedByTheUser) {
  const std::vector<std::string> forms = SecretForms(kSecretUtf8);
  const std::vector<uint8_t> pfx = ReadAll(testing::MakePfx(dir_, signer_, "s", kSecretUtf8));
  std::vector<std::string> patterns = forms;
  for (std::string& piece : PfxPieces(pfx)) patterns.push_back(std::move(piece));
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed into the password dialog" : "set by SET_PFX_PIN");
    control::ForgetSigner(process, true);
    std::vector<com::Variant> set = SetPfxData(pfx);
    std::vector<com::Variant> pin{Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg(kSecretUtf8)};
    std::vector<com::Variant> sign{Arg("signed text"), Arg(""), Arg(0)};
    if (typed) ui.QueueOk({{"password", forms[0]}});
    EXPECT_EQ(0, FreedBlocksHolding(patterns, [&] {
                EXPECT_EQ(Invoke("SetSealComment", set), com::S_OK);
                if (!typed) {
                  EXPECT_EQ(Invoke("SetSealComment", pin), com::S_OK);
                }
                EXPECT_EQ(Invoke("CertSignData", sign), com::S_OK);
              }));
    EXPECT_EQ(process.pfx.password.str(), forms[0]);
  }
}

TEST_F(SecretWipeMembers, PinArguments) {
  const std::vector<std::string> forms = SecretForms(kSecretUtf8);
  std::vector<com::Variant> sign{Arg("signed text"), Arg(kSecretUtf8), Arg(0)};
  std::vector<com::Variant> login{Arg(kSecretUtf8)};
  EXPECT_EQ(0, FreedBlocksHolding(forms, [&] {
              Invoke("CertSignData", sign);
              Invoke("CardLogin", login);
            }));
}

}  // namespace
}  // namespace velumar
