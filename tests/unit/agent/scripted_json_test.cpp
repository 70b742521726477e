/*
 * Checks the JSON bridge of the scripted user in both directions. ParseAnswers turns a UTF-8 array
 * into UserAnswer values with texts in code page 936, and a ScriptedUser given those answers
 * spends them in order, one per dialog. ShownJson goes the other way and writes the recorded
 * dialogs, messages and menus as UTF-8 JSON. The tests convert their expected answer texts and
 * their dialog texts through an AnsiCodec, but compare the JSON with plain UTF-8 literals.
 */
#include "agent/scripted_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/text/ansi.h"

namespace velumar::agent {
namespace {

using Kind = scripted::UserAnswer::Kind;
using B = scripted::UserAnswer::Button;

// A bare string is a text and a bare number a command, while an object is told apart by its keys.
// A button may be a word, a caption or an index: "OK" gives Ok, "总是允许" is no known word and is
// kept as a caption, and 1 goes to buttonIndex. The wait is given in seconds, so 0.01 becomes 10
// milliseconds.
TEST(ScriptedJson, ReadsEachFormOfAnswer) {
  std::vector<scripted::UserAnswer> answers;
  std::string error;
  ASSERT_TRUE(ParseAnswers(R"(["密码", 32771, {"button":"cancel"}, {"button":"OK","row":2,
      "fields":{"user":"张三","password":"pw"}}, {"menu":"删除"}, {"open":false},
      {"file":"/tmp/x.pfx"}, {"button":"总是允许"}, {"text":"t","wait":0.01}, {"command":7},
      {"button":1}, {"button":"ok","colour":255}])",
                           answers, error))
      << error;
  // A wrong count must stop the test here, because the indexing below is unchecked.
  ASSERT_EQ(answers.size(), 12u);
  const text::AnsiCodec gbk(936);
  EXPECT_EQ(answers[0].kind, Kind::Text);
  EXPECT_EQ(answers[0].text, gbk.FromUtf8("密码"));
  EXPECT_EQ(answers[1].kind, Kind::Command);
  EXPECT_EQ(answers[1].command, 32771);
  EXPECT_EQ(answers[2].kind, Kind::Button);
  EXPECT_EQ(answers[2].button, B::Cancel);
  EXPECT_EQ(answers[3].button, B::Ok);
  EXPECT_EQ(answers[3].row, 2);
  EXPECT_EQ(answers[3].fields.at("user"), gbk.FromUtf8("张三"));
  EXPECT_EQ(answers[4].kind, Kind::Menu);
  EXPECT_EQ(answers[4].text, gbk.FromUtf8("删除"));
  EXPECT_EQ(answers[5].kind, Kind::Open);
  EXPECT_EQ(answers[6].kind, Kind::File);
  EXPECT_EQ(answers[6].text, "/tmp/x.pfx");
  EXPECT_EQ(answers[7].kind, Kind::Button);
  EXPECT_EQ(answers[7].caption, gbk.FromUtf8("总是允许"));
  EXPECT_EQ(answers[8].kind, Kind::Text);
  EXPECT_EQ(answers[8].waitMilliseconds, 10);
  EXPECT_EQ(answers[9].kind, Kind::Command);
  EXPECT_EQ(answers[10].kind, Kind::Button);
  EXPECT_EQ(answers[10].buttonIndex, 1);
  EXPECT_EQ(answers[11].colour, 255u);
}

TEST(ScriptedJson, RefusesWhatIsNoAnswer) {
  // The first three inputs fail as a whole: no JSON, no array, and an array cut short. The others
  // are arrays whose single element is refused. 16777216 is 0x1000000, one more than 24 bits can
  // hold.
  for (const char* json : {"", "{}", "[", "[null]", "[true]", R"([{"open":true}])",
                           R"([{"colour":16777216}])", R"([{"colour":1.5}])", R"([{"colour":"red"}])",
                           R"([{"fields":{"a":1}}])", R"([[1]])"}) {
    std::vector<scripted::UserAnswer> answers;
    std::string error;
    EXPECT_FALSE(ParseAnswers(json, answers, error)) << json;
    EXPECT_FALSE(error.empty()) << json;
    EXPECT_TRUE(answers.empty()) << json;
  }
}

TEST(ScriptedJson, ShownRecordsKeepTheirTextsButNoSecret) {
  clock::ManualClock clock;
  scripted::ScriptedUser user(clock);
  const text::AnsiCodec gbk(936);
  ui::DialogRequest dialog;
  dialog.id = 201;
  dialog.title = gbk.FromUtf8("请输入密码");
  dialog.texts = {gbk.FromUtf8("印章")};
  // The flag is true here and false on the next field. Only the field with false appears under
  // "values" below, while this one still shows its label.
  dialog.fields.push_back({"password", gbk.FromUtf8("密码:"), "initial-secret", true, 31});
  dialog.fields.push_back({"user", "user:", "zhang", false, 31});
  dialog.buttons = {gbk.FromUtf8("确定"), gbk.FromUtf8("取消")};
  user.RunDialog(dialog, {});
  ui::MessageBoxRequest box;
  box.text = gbk.FromUtf8("完成");
  box.buttons = ui::Buttons::OkCancel;
  box.icon = ui::Icon::Warning;
  user.ShowMessage(box);
  // The second entry keeps its place in the JSON, so items, commands and checked stay parallel by
  // index.
  user.TrackPopupMenu({{32771, gbk.FromUtf8("删除")}, {0, ""}}, 5, 6);
  const std::string text = ShownJson(user.shown());
  // Searching the raw text before parsing proves the secret is absent under every key, not just
  // the ones compared below.
  EXPECT_EQ(text.find("initial-secret"), std::string::npos);
  nlohmann::json shown = nlohmann::json::parse(text);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["kind"], "dialog");
  EXPECT_EQ(shown[0]["id"], 201);
  EXPECT_EQ(shown[0]["title"], "请输入密码");
  EXPECT_EQ(shown[0]["texts"][0], "印章");
  EXPECT_EQ(shown[0]["labels"][0], "密码:");
  EXPECT_EQ(shown[0]["values"], nlohmann::json({{"user", "zhang"}}));
  EXPECT_EQ(shown[0]["buttons"], nlohmann::json({"确定", "取消"}));
  EXPECT_EQ(shown[1]["kind"], "message");
  EXPECT_EQ(shown[1]["text"], "完成");
  EXPECT_EQ(shown[1]["buttons"], "okcancel");
  EXPECT_EQ(shown[1]["icon"], "warning");
  EXPECT_EQ(shown[2]["items"], nlohmann::json({"删除", ""}));
  EXPECT_EQ(shown[2]["commands"], nlohmann::json({32771, 0}));
  EXPECT_EQ(shown[2]["checked"], nlohmann::json({false, false}));
  EXPECT_EQ(shown[2]["x"], 5);
}

// The scripted user presses a dialog button named by its caption.
TEST(ScriptedJson, ACaptionAnswerPressesThatButton) {
  clock::ManualClock clock;
  scripted::ScriptedUser user(clock);
  const text::AnsiCodec gbk(936);
  ui::DialogRequest dialog;
  dialog.buttons = {gbk.FromUtf8("允许"), gbk.FromUtf8("总是允许"), gbk.FromUtf8("拒绝")};
  std::vector<scripted::UserAnswer> answers;
  std::string error;
  ASSERT_TRUE(ParseAnswers(R"([{"button":"拒绝"}, {"button":"ok"}, {"button":"不存在"}])", answers,
                           error));
  // The queue order decides which answer each of the RunDialog calls below gets.
  for (auto& a : answers) user.Push(std::move(a));
  ui::DialogResult pressed = user.RunDialog(dialog, {});
  // A button found by caption reports Ok whatever its caption says, so a caller must read
  // buttonIndex to learn which one was pressed; "拒绝" is at index 2.
  EXPECT_EQ(pressed.button, ui::DialogResult::Button::Ok);
  EXPECT_EQ(pressed.buttonIndex, 2);
  ui::DialogResult ok = user.RunDialog(dialog, {});
  EXPECT_EQ(ok.buttonIndex, 0);
  std::string complaint;
  user.onComplaint = [&](const std::string& line) { complaint = line; };
  // A caption that no button carries cancels the dialog with index -1 and is reported through
  // onComplaint, rather than pressing some other button.
  ui::DialogResult unknown = user.RunDialog(dialog, {});
  EXPECT_EQ(unknown.button, ui::DialogResult::Button::Cancel);
  EXPECT_EQ(unknown.buttonIndex, -1);
  EXPECT_NE(complaint.find("captioned"), std::string::npos);
  // The three answers are spent, so this dialog runs with an empty queue and presses no button.
  ui::DialogResult none = user.RunDialog(dialog, {});
  EXPECT_EQ(none.buttonIndex, -1);
}

}  // namespace
}  // namespace velumar::agent
