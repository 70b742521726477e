#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted/scripted_user.h"

namespace velumar::scripted {
namespace {

using B = UserAnswer::Button;

UserAnswer Press(B button, std::map<std::string, std::string> fields = {}, int row = -1) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Button;
  a.button = button;
  a.fields = std::move(fields);
  a.row = row;
  return a;
}

UserAnswer Type(std::string text) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Text;
  a.text = std::move(text);
  return a;
}

class ScriptedUserTest : public ::testing::Test {
 protected:
  ui::DialogRequest Dialog() {
    ui::DialogRequest r;
    r.id = 201;
    r.title = "Password";
    r.fields = {{"password", "Password", "", true, 6}, {"note", "Note", "initial", false, 0}};
    r.rows = {{"a"}, {"b"}};
    return r;
  }
  clock::ManualClock clock_;
  ScriptedUser user_{clock_};
};

TEST_F(ScriptedUserTest, MessageBoxesTakeAChoiceOnlyWhenTheyOfferOne) {
  struct Case {
    ui::Buttons buttons;
    std::optional<B> queued;
    ui::Answer expected;
    bool consumed;
  } cases[] = {
      {ui::Buttons::Ok, B::Cancel, ui::Answer::Ok, false},
      {ui::Buttons::OkCancel, std::nullopt, ui::Answer::Ok, false},
      {ui::Buttons::OkCancel, B::Cancel, ui::Answer::Cancel, true},
      {ui::Buttons::OkCancel, B::Ok, ui::Answer::Ok, true},
      {ui::Buttons::YesNo, std::nullopt, ui::Answer::Yes, false},
      {ui::Buttons::YesNo, B::No, ui::Answer::No, true},
      {ui::Buttons::YesNo, B::Cancel, ui::Answer::No, true},
      {ui::Buttons::YesNoCancel, B::Cancel, ui::Answer::Cancel, true},
      {ui::Buttons::YesNoCancel, B::Yes, ui::Answer::Yes, true},
  };
  for (const Case& c : cases) {
    ScriptedUser user(clock_);
    if (c.queued) user.Push(Press(*c.queued));
    ui::MessageBoxRequest request{"text", "title", ui::Icon::Warning, c.buttons};
    EXPECT_EQ(user.ShowMessage(request), c.expected);
    EXPECT_EQ(user.pendingAnswers(), c.consumed || !c.queued ? 0u : 1u);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].kind, "message");
    EXPECT_EQ(user.shown()[0].text, "text");
    EXPECT_EQ(user.shown()[0].icon, ui::Icon::Warning);
  }
  // A text answer waits for a dialog.
  user_.Push(Type("x"));
  EXPECT_EQ(user_.ShowMessage({"t", "t", ui::Icon::None, ui::Buttons::OkCancel}), ui::Answer::Ok);
  EXPECT_EQ(user_.pendingAnswers(), 1u);
}

TEST_F(ScriptedUserTest, DialogAnswersTypePressAndSelect) {
  struct Case {
    std::vector<UserAnswer> answers;
    ui::DialogResult::Button button;
    std::string password;
    std::string note;
    int row;
  } cases[] = {
      {{}, ui::DialogResult::Button::Cancel, "", "initial", -1},
      {{Type("secret")}, ui::DialogResult::Button::Ok, "secret", "initial", -1},
      // The field holds six bytes; a GBK character is never split.
      {{Type("12345\xD5\xC5")}, ui::DialogResult::Button::Ok, "12345", "initial", -1},
      {{Press(B::Ok, {{"note", "n"}}, 1)}, ui::DialogResult::Button::Ok, "", "n", 1},
      {{Press(B::DoubleClick, {}, 0)}, ui::DialogResult::Button::DoubleClick, "", "initial", 0},
      {{Press(B::Ok, {}, 7)}, ui::DialogResult::Button::Ok, "", "initial", -1},
      {{Press(B::Cancel, {{"password", "typed"}})},
       ui::DialogResult::Button::Cancel,
       "typed",
       "initial",
       -1},
  };
  for (Case& c : cases) {
    ScriptedUser user(clock_);
    for (auto& a : c.answers) user.Push(a);
    ui::DialogResult r = user.RunDialog(Dialog(), nullptr);
    EXPECT_EQ(r.button, c.button);
    EXPECT_EQ(r.fields["password"], c.password);
    EXPECT_EQ(r.fields["note"], c.note);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(user.pendingAnswers(), 0u);
  }
}

TEST_F(ScriptedUserTest, ADialogThatStaysOpenTakesTheNextAnswer) {
  user_.Push(Type("bad"));
  user_.Push(Press(B::Ok, {{"note", "second"}}));
  user_.Push(Type("good"));
  user_.Push(Type("left over"));
  std::vector<std::string> seen;
  ui::DialogResult r = user_.RunDialog(Dialog(), [&](const ui::DialogResult& d) {
    seen.push_back(d.fields.at("password") + "/" + d.fields.at("note"));
    return d.fields.at("password") == "good";
  });
  EXPECT_EQ(r.button, ui::DialogResult::Button::Ok);
  // What was typed stays in the fields between attempts.
  EXPECT_EQ(seen, (std::vector<std::string>{"bad/initial", "bad/second", "good/second"}));
  EXPECT_EQ(user_.pendingAnswers(), 1u);

  // Running out of answers while the dialog stays open cancels it.
  ui::DialogResult r2 = user_.RunDialog(Dialog(), [](const ui::DialogResult&) { return false; });
  EXPECT_EQ(r2.button, ui::DialogResult::Button::Cancel);
}

TEST_F(ScriptedUserTest, ShownKeepsWhatTheUserSawButNeverSecretValues) {
  ui::DialogRequest request = Dialog();
  request.fields[0].value = "prefilled-secret";
  request.columns = {{"Name", 80}};
  request.buttons = {"OK", "Cancel"};
  std::vector<std::string> mirrored;
  user_.onShown = [&](const Shown& s) { mirrored.push_back(s.kind); };
  user_.Push(Type("typed-secret"));
  user_.RunDialog(request, nullptr);
  ASSERT_EQ(user_.shown().size(), 1u);
  const Shown& s = user_.shown()[0];
  EXPECT_EQ(s.id, 201);
  EXPECT_EQ(s.fields, (std::vector<std::string>{"password", "note"}));
  EXPECT_EQ(s.labels, (std::vector<std::string>{"Password", "Note"}));
  EXPECT_EQ(s.values.count("password"), 0u);
  EXPECT_EQ(s.values.at("note"), "initial");
  EXPECT_EQ(s.columns, (std::vector<std::string>{"Name"}));
  EXPECT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.captions, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(mirrored, (std::vector<std::string>{"dialog"}));
}

TEST_F(ScriptedUserTest, TypingCallsTheChangeHandlerWhichMovesTheSelection) {
  ui::DialogRequest request = Dialog();
  request.texts = {"prompt line", "group caption"};
  std::vector<std::string> changes;
  // "a" selects row 0, "b" row 1, anything else keeps the selection (or asks
  // for a row that does not exist, which changes nothing either).
  request.onFieldChange = [&](const std::string& field,
                              const std::string& text) -> std::optional<int> {
    changes.push_back(field + "=" + text);
    if (text == "a") return 0;
    if (text == "b") return 1;
    if (text == "far") return 9;
    return std::nullopt;
  };
  struct Case {
    std::vector<UserAnswer> answers;
    std::vector<std::string> changes;
    int row;
  } cases[] = {
      {{Press(B::Ok, {{"note", "b"}})}, {"note=b"}, 1},
      // Fields are typed in order of their names, each reported with what
      // the field holds (the password field keeps six bytes).
      {{Press(B::Ok, {{"password", "12345678"}, {"note", "a"}})}, {"note=a", "password=123456"}, 0},
      {{Press(B::Ok, {{"note", "b"}}), Press(B::Ok, {{"note", "other"}})},
       {"note=b", "note=other"},
       1},
      {{Press(B::Ok, {{"note", "b"}}), Press(B::Ok, {{"note", "far"}})}, {"note=b", "note=far"}, 1},
      {{Press(B::Ok, {{"note", "b"}}, 0)}, {"note=b"}, 0},   // a named row wins
      {{Press(B::Ok, {{"note", "b"}}, 5)}, {"note=b"}, -1},  // even one out of range
      {{Type("a")}, {"password=a"}, 0},
  };
  for (Case& c : cases) {
    ScriptedUser user(clock_);
    changes.clear();
    for (auto& a : c.answers) user.Push(a);
    size_t answers = c.answers.size();
    ui::DialogResult r = user.RunDialog(request, [&](const ui::DialogResult&) {
      return --answers == 0;  // only the last answer closes the dialog
    });
    EXPECT_EQ(r.button, ui::DialogResult::Button::Ok);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(user.shown()[0].texts, request.texts);
  }
}

TEST_F(ScriptedUserTest, MessageRecordsKeepOwnerAndFlags) {
  ui::MessageBoxRequest request{
      "text", "title", ui::Icon::Error, ui::Buttons::Ok, ui::Owner::Dialog, true, true};
  user_.ShowMessage(request);
  user_.ShowMessage({"plain", "title"});
  ASSERT_EQ(user_.shown().size(), 2u);
  EXPECT_EQ(user_.shown()[0].owner, ui::Owner::Dialog);
  EXPECT_TRUE(user_.shown()[0].topmost);
  EXPECT_TRUE(user_.shown()[0].taskModal);
  EXPECT_EQ(user_.shown()[1].owner, ui::Owner::None);
  EXPECT_FALSE(user_.shown()[1].topmost);
  EXPECT_FALSE(user_.shown()[1].taskModal);
}

TEST_F(ScriptedUserTest, MenusTakeACommandOrAnItemText) {
  std::vector<ui::MenuItem> items = {{10, "Verify", false, false},
                                     {0, "", false, false},
                                     {11, "Delete", false, true},
                                     {12, "Lock", true, false}};
  struct Case {
    std::optional<UserAnswer> answer;
    int expected;
  } cases[] = {
      {std::nullopt, 0},
      {[] {
         UserAnswer a;
         a.kind = UserAnswer::Kind::Command;
         a.command = 12;
         return a;
       }(),
       12},
      {Type("Verify"), 10},
      {Type("Delete"), 0},  // disabled
      {[] {
         UserAnswer a;
         a.kind = UserAnswer::Kind::Command;
         a.command = 99;
         return a;
       }(),
       0},
  };
  for (const Case& c : cases) {
    ScriptedUser user(clock_);
    if (c.answer) user.Push(*c.answer);
    EXPECT_EQ(user.TrackPopupMenu(items, 5, 6), c.expected);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].items, (std::vector<std::string>{"Verify", "", "Delete", "Lock"}));
  }
}

TEST_F(ScriptedUserTest, TimersRunInDueOrderAndMayArmAndKillOthers) {
  std::vector<std::string> ran;
  TimerQueue& q = user_.timers();
  uint32_t killed = 0;
  user_.SetTimer(30, [&] { ran.push_back("30"); });
  user_.SetTimer(10, [&] {
    ran.push_back("10");
    q.Kill(killed);
    q.Set(5, [&] { ran.push_back("10+5"); });
  });
  killed = user_.SetTimer(20, [&] { ran.push_back("20"); });
  user_.SetTimer(10, [&] { ran.push_back("10 second"); });
  EXPECT_EQ(q.RunUntilIdle(100), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"10", "10 second", "10+5", "30"}));
  EXPECT_EQ(clock_.NowMilliseconds(), 30);
  EXPECT_FALSE(q.RunNext());

  int n = 0;
  std::function<void()> again = [&] {
    ++n;
    q.Set(1, again);
  };
  q.Set(1, again);
  EXPECT_EQ(q.RunUntilIdle(10), 10u);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.RunUntilIdle(10, [&] { return n >= 12; }), 2u);
}

}  // namespace
}  // namespace velumar::scripted
