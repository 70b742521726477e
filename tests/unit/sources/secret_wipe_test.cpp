// Passwords leave no copy in freed heap memory: every block released while a
// password is typed, checked, used as a store key or read from the
// configuration is scanned for it in the ANSI, UTF-8 and UTF-16 forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sealdata_fixtures.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"
#include "sources/dialogs/seal_pick_dialog.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"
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

}  // namespace
}  // namespace velumar::sources
