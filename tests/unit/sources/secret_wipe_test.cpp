// Passwords leave no copy in freed heap memory: every block released while a
// password is typed, checked, used as a store key or read from the
// configuration is scanned for it in the ANSI, UTF-8 and UTF-16 forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/digest.h"
#include "platform/clock/clock.h"
#include "platform/scripted/scripted_user.h"
#include "sealdata_fixtures.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"
#include "sources/dialogs/seal_passwords.h"
#include "sources/dialogs/seal_pick_dialog.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"
#include "sources/server/requests.h"
#include "support/freed_memory_scan.h"

namespace velumar::sources {
namespace {

using sealtest::Env;
using sealtest::StampPicture;
using sealtest::StoreData;
using testing::FreedBlocksHolding;
using testing::SecretForms;

// UTF-8; longer than any in-object string buffer, so copies live on the heap,
// and not ASCII, so its three forms differ. 25 bytes in GBK.
const std::string kSecretUtf8 = "Wq7#\xE5\xAF\x86\xE9\x92\xA5-typed-secret-29!";

TEST(SecretWipe, TypedPasswordsAreWipedWhenDropped) {
  if (!testing::kFreedMemoryScanned) GTEST_SKIP() << "the sanitizer owns freed memory";
  const std::vector<std::string> forms = SecretForms(kSecretUtf8);
  const std::string& secret = forms[0];  // GBK, as the seal data keeps it
  StoreListBuilder b;
  ASSERT_TRUE(b.AddSeal(10, 0, "ONE", "one", 0, 0, StampPicture(), 8));
  ASSERT_TRUE(b.AddPassword(11, 10, secret));
  const std::vector<uint8_t> list = b.Finish();
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(list, 5), env.services));
  const StoreRecord seal = store.list()[0];
  const std::vector<uint8_t> locked = StoreData(list, 0, secret.c_str());

  struct Case {
    const char* name;
    bool typed;  // the password dialog answers with the secret
    std::function<void()> action;
  } cases[] = {
      {"seal password checked", false,
       [&] { EXPECT_TRUE(CheckSealPassword(store, seal, secret)); }},
      {"longer seal password checked", false,
       [&] {
         SecretString longer(secret);
         longer.storage().append("-and-more");
         EXPECT_FALSE(CheckSealPassword(store, seal, longer.str()));
       }},
      {"store password given", false,
       [&] {
         SealStore opened;
         opened.SetPassword(secret);
         EXPECT_TRUE(OpenSealStore(opened, locked, env.services));
       }},
      {"store password typed", true,
       [&] {
         SealStore opened;
         EXPECT_TRUE(OpenSealStore(opened, locked, env.services));
       }},
      {"seal password typed into the pick dialog", false,
       [&] {
         env.ui.QueueRow(0, secret);
         std::optional<StoreRecord> picked = SealPickDialog(store, env.services);
         ASSERT_TRUE(picked);
         EXPECT_EQ(picked->id, seal.id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.typed) env.ui.QueuePassword(secret);
    EXPECT_EQ(0, FreedBlocksHolding(forms, c.action));
  }
}

TEST(SecretWipe, ConfiguredPasswordsAreWipedWhenDropped) {
  if (!testing::kFreedMemoryScanned) GTEST_SKIP() << "the sanitizer owns freed memory";
  const std::vector<std::string> forms = SecretForms(kSecretUtf8);
  const std::string& secret = forms[0];
  const std::string plain = "<BODY><I>1</I><LCS>" + secret + "</LCS><CDP> " + secret +
                            " </CDP><LPS>" + secret + "</LPS></BODY>";
  std::vector<uint8_t> stored = EncipherConfiguration(plain);
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "stored form" : "plain text");
    EXPECT_EQ(0, FreedBlocksHolding(forms, [&] {
                Configuration config;
                if (enciphered) {
                  ReadStoredConfiguration(stored, 936, config);
                } else {
                  ReadConfigurationText(plain, 936, config);
                }
                EXPECT_EQ(config.protectionPassword.str(), secret);
                EXPECT_EQ(config.pfxPasswordAtStart.str(), secret);
                EXPECT_EQ(config.positionLockPassword.str(), secret);
                Configuration copy = config;  // copies and moves leave nothing either
                Configuration moved = std::move(copy);
                EXPECT_EQ(moved.positionLockPassword.str(), secret);
              }));
  }
}

TEST(SecretWipe, SealPasswordsAndTheLoginFormLeaveNothing) {
  if (!testing::kFreedMemoryScanned) GTEST_SKIP() << "the sanitizer owns freed memory";
  // A secret of its own: the other tests' setup copies of theirs may still
  // sit in blocks that the code under test reuses and frees.
  const std::vector<std::string> forms =
      SecretForms("Lq9$\xE5\xAF\x86\xE7\xA0\x81-login-secret-77!");
  const std::string secret = text::CutAnsi(forms[0], 31);  // what a password field holds
  // As a form body carries it, percent-encoded: its first half is already
  // too much to leave behind.
  server::FormFields encoding;
  encoding.Add("S", secret);
  std::string encoded = server::FormBody(encoding).substr(2);
  std::vector<std::string> watched = forms;
  watched.push_back(encoded.substr(0, encoded.size() / 2));
  text::AnsiCodec ansi(936);
  clock::ManualClock clock;
  // The answers name the fields that get the secret; each is typed straight
  // into the answer, so the test itself leaves no copy in freed memory.
  using Typed = std::vector<const char*>;
  struct Case {
    const char* name;
    std::vector<Typed> answers;
    std::function<void(ui::UiServices&)> action;
  } cases[] = {
      {"protection password changed in 107",
       {{"old", "new", "repeat"}},
       [&](ui::UiServices& ui) {
         bool set = true, locked = false, posSet = false;
         std::array<uint8_t, 20> digest = crypto::Sha1Digest(secret);
         std::array<uint8_t, 16> posDigest{};
         PasswordServices services;
         services.ui = &ui;
         services.ansi = &ansi;
         EXPECT_TRUE(SetProtectPassword({set, digest, posSet, posDigest, locked, {}}, services));
       }},
      {"position lock set in 108 and checked in 201",
       {{"password", "repeat"}, {"password"}},
       [&](ui::UiServices& ui) {
         bool set = false, locked = false, posSet = false;
         std::array<uint8_t, 20> digest{};
         std::array<uint8_t, 16> posDigest{};
         PasswordServices services;
         services.ui = &ui;
         services.ansi = &ansi;
         SealPasswordFields fields{set, digest, posSet, posDigest, locked, {}};
         EXPECT_TRUE(LockPositionWithPassword(fields, services));
         EXPECT_TRUE(CheckPositionUnlock(fields, services));
       }},
      {"removal password typed",
       {{"password"}},
       [&](ui::UiServices& ui) {
         PasswordServices services;
         services.ui = &ui;
         services.ansi = &ansi;
         EXPECT_EQ(CheckRemovalPassword(crypto::Md5Digest(secret), services),
                   RemovalPassword::Allowed);
       }},
      {"login password in a form body",
       {},
       [&](ui::UiServices&) {
         // Fields of every length before the password, so that a body grown
         // piece by piece would move while the password is being written.
         for (size_t n = 0; n < 130; ++n) {
           server::ServerContext context;
           context.machineIdentity = std::string(n, 'm');
           context.additionalInfo = secret;
           server::FormFields form;
           form.Add("KEY_SN", "user");
           form.Add("KEY_DN", "user");
           form.AddCommon(context);
           std::string body = server::FormBody(form);
           EXPECT_NE(body.find(encoded), std::string::npos);
           WipeString(body);
         }
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::ScriptedUser user(clock);
    for (const Typed& fields : c.answers) {
      scripted::UserAnswer a;
      for (const char* field : fields) a.fields[field] = secret;
      user.Push(std::move(a));
    }
    EXPECT_EQ(0, FreedBlocksHolding(watched, [&] { c.action(user); }));
  }
}

}  // namespace
}  // namespace velumar::sources
