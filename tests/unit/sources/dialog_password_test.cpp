// The password dialog (201): its title, its secret field, the 31-byte cut.
#include <gtest/gtest.h>

#include "sealdata_fixtures.h"
#include "sources/dialogs/password_dialog.h"

namespace velumar::sources {
namespace {

using sealtest::Gbk;

// The answer is queued first because the dialog takes it while it runs. The prompt has no field of
// its own in the request; it is checked as the title, in the bytes of code page 936.
TEST(PasswordDialog, PromptIsTheTitleAndTheFieldIsSecret) {
  sealtest::RecordingUi ui;
  text::AnsiCodec ansi(936);
  ui.QueuePassword("typed");
  std::optional<SecretString> typed = PasswordDialog(ui, ansi, DefaultPasswordPrompt(ansi));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->str(), "typed");
  ASSERT_EQ(ui.requests.size(), 1u);
  EXPECT_EQ(ui.requests[0].id, 201);
  EXPECT_EQ(ui.requests[0].title, Gbk("请输入密码"));
  ASSERT_EQ(ui.requests[0].fields.size(), 1u);
  EXPECT_EQ(ui.requests[0].fields[0].name, "password");
  EXPECT_TRUE(ui.requests[0].fields[0].secret);
  EXPECT_EQ(ui.requests[0].fields[0].maxBytes, 31u);
}

// 30 bytes and a two-byte character make 32. A cut at 31 would split the character, so 30 remain.
TEST(PasswordDialog, CutTo31BytesAndCancelGivesNothing) {
  sealtest::RecordingUi ui;
  text::AnsiCodec ansi(936);
  struct Case {
    std::string typed;
    std::string kept;
  } cases[] = {{std::string(40, 'p'), std::string(31, 'p')},
               {std::string(30, 'p') + Gbk("章"), std::string(30, 'p')},  // no half character
               {"", ""}};
  for (const Case& c : cases) {
    ui.QueuePassword(c.typed);
    std::optional<SecretString> typed = PasswordDialog(ui, ansi, "prompt");
    // An empty password confirmed with OK is still a value; only cancelling gives none.
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->str(), c.kept);
  }
  ui.QueueCancel();
  EXPECT_FALSE(PasswordDialog(ui, ansi, "prompt"));
}

}  // namespace
}  // namespace velumar::sources
