// The seal pick dialog: its rows, its messages and when it stays open.
#include <gtest/gtest.h>

#include "sealdata_fixtures.h"
#include "sources/dialogs/seal_pick_dialog.h"

namespace velumar::sources {
namespace {

using sealtest::Env;
using sealtest::Gbk;
using Button = ui::DialogResult::Button;

// Gives each test an opened store with two seals, the first free and the second behind a password.
class SealPick : public ::testing::Test {
 protected:
  void SetUp() override {
    SealPicture p =
        sealtest::MakePicture(3, 3, [](unsigned x, unsigned) { return x ? 0u : 0xFFFFFFu; });
    StoreListBuilder b;
    // The first argument is the record id, by which the tests recognise the chosen seal.
    ASSERT_TRUE(b.AddSeal(10, 0, "FREE-1", Gbk("公章"), 0, 0, p, 1));
    ASSERT_TRUE(b.AddSeal(20, 0, "LOCK-2", Gbk("合同章"), 0, 0, p, 1));
    // Record 30 ties the password to seal 20, which is what makes LOCK-2 the locked one.
    ASSERT_TRUE(b.AddPassword(30, 20, "secret"));
    ASSERT_TRUE(OpenSealStore(store_, sealtest::StoreData(b.Finish(), 7), env_.services));
  }
  std::vector<std::string> Messages() const { return env_.ui.MessageTexts(); }

  Env env_;
  SealStore store_;
};

TEST_F(SealPick, ShowsOneRowPerSeal) {
  // Answers are queued before the call, because SealPickDialog returns only once the user is done.
  env_.ui.QueueCancel();
  EXPECT_FALSE(SealPickDialog(store_, env_.services));
  ASSERT_EQ(env_.ui.requests.size(), 1u);
  const ui::DialogRequest& r = env_.ui.requests[0];
  EXPECT_EQ(r.id, 935);
  EXPECT_EQ(r.title, Gbk("选择印章"));
  EXPECT_EQ(r.texts, (std::vector<std::string>{Gbk("选择要使用的印章")}));
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(r.columns[0].title, Gbk("印章ID"));
  EXPECT_EQ(r.columns[0].width, 100);
  EXPECT_EQ(r.columns[1].title, Gbk("印章名称"));
  EXPECT_EQ(r.columns[1].width, 200);
  // Rows follow the order in which the seals were added, so row 0 is the free seal and row 1 the
  // locked one in the tests below.
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"FREE-1", Gbk("公章")},
                                                           {"LOCK-2", Gbk("合同章")}}));
  ASSERT_EQ(r.fields.size(), 1u);
  EXPECT_EQ(r.fields[0].name, "password");
  EXPECT_TRUE(r.fields[0].secret);
  EXPECT_TRUE(Messages().empty());
}

// Four answers in one call: no row selected, a wrong password, an empty one, then the right one.
// The first three each bring a message and keep the dialog open; the last returns record 20.
TEST_F(SealPick, StaysOpenUntilTheChosenSealsPasswordAllowsIt) {
  env_.ui.QueueRow(-1);
  env_.ui.QueueRow(1, "guess");
  env_.ui.QueueRow(1, "");
  env_.ui.QueueRow(1, "secret");
  std::optional<StoreRecord> chosen = SealPickDialog(store_, env_.services);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, 20u);
  // An empty field on a locked seal asks for the password instead of calling it wrong.
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{Gbk("您必须选择一个有效的印章!"), Gbk("印章密码错误!"),
                                      Gbk("本印章存在密码控制，请输入密码!")}));
  const std::vector<testing::FakeUi::Shown>& shown = env_.ui.shown;
  std::vector<std::string> titles;
  for (const auto& s : shown)
    if (s.kind == "message") {
      titles.push_back(s.title);
      EXPECT_EQ(s.icon, ui::Icon::Information);
      EXPECT_EQ(s.owner, ui::Owner::Dialog);
    }
  EXPECT_EQ(titles, (std::vector<std::string>{Gbk("提示"), Gbk("密码错误"), Gbk("提示")}));
}

// A double click confirms the row like the OK button, and a seal without a password needs nothing
// typed.
TEST_F(SealPick, DoubleClickTakesAFreeSealWithAnEmptyField) {
  env_.ui.QueueRow(0, "", Button::DoubleClick);
  std::optional<StoreRecord> chosen = SealPickDialog(store_, env_.services);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, 10u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SealPick, CheckSealPassword) {
  const StoreRecord& locked = store_.list()[1];
  EXPECT_TRUE(CheckSealPassword(store_, locked, "secret"));
  // The comparison is case-sensitive.
  EXPECT_FALSE(CheckSealPassword(store_, locked, "Secret"));
  EXPECT_FALSE(CheckSealPassword(store_, locked, ""));
  // An empty password passes here because this seal has none; for the locked seal above it is
  // refused.
  EXPECT_TRUE(CheckSealPassword(store_, store_.list()[0], ""));
}

}  // namespace
}  // namespace velumar::sources
