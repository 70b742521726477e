#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted/scripted_user.h"

namespace velumar::scripted {
namespace {

using B = UserAnswer::Button;

// A row of -1 names no row, which leaves the choice to the dialog's current selection.
UserAnswer Press(B button, std::map<std::string, std::string> fields = {}, int row = -1) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Button;
  a.button = button;
  a.fields = std::move(fields);
  a.row = row;
  return a;
}

// Names no field: in the dialogs here the text lands in the first one and OK is pressed. A menu
// takes the text as the item to choose.
UserAnswer Type(std::string text) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Text;
  a.text = std::move(text);
  return a;
}

class ScriptedUserTest : public ::testing::Test {
 protected:
  // The password field is secret and holds six bytes; the limit of 0 on note does not shorten its
  // text. Returned by value, so a test can change its copy.
  ui::DialogRequest Dialog() {
    ui::DialogRequest r;
    r.id = 201;
    r.title = "Password";
    r.fields = {{"password", "Password", "", true, 6}, {"note", "Note", "initial", false, 0}};
    r.rows = {{"a"}, {"b"}};
    return r;
  }
  // Must stay above user_, which is constructed with a reference to it.
  clock::ManualClock clock_;
  ScriptedUser user_{clock_};
};

// With nothing queued, a box gets its agreeing button, Ok or Yes. An Ok-only box offers no choice,
// so the queued Cancel stays for a later question. A YesNo box has no cancel button, so Cancel
// counts as No there.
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
    // Nothing is left when the answer was taken or none was queued. Only the Ok-only row, with its
    // untouched Cancel, leaves 1.
    EXPECT_EQ(user.pendingAnswers(), c.consumed || !c.queued ? 0u : 1u);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].kind, "message");
    EXPECT_EQ(user.shown()[0].text, "text");
    EXPECT_EQ(user.shown()[0].icon, ui::Icon::Warning);
  }
  // A text answer waits for a dialog.
  user_.Push(Type("x"));
  // The box falls back to Ok as if the queue were empty, and the text stays queued.
  EXPECT_EQ(user_.ShowMessage({"t", "t", ui::Icon::None, ui::Buttons::OkCancel}), ui::Answer::Ok);
  EXPECT_EQ(user_.pendingAnswers(), 1u);
}

// Without an answer the dialog is cancelled but still reports its initial values, and a cancel
// after typing reports what was typed. Row 7 does not exist in a two-row list, so the result is
// -1. The text "12345" plus a two-byte character is seven bytes; cutting at six would leave half a
// character, so the whole character goes.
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
    // With no handler, the first answer closes the dialog.
    ui::DialogResult r = user.RunDialog(Dialog(), nullptr);
    EXPECT_EQ(r.button, c.button);
    EXPECT_EQ(r.fields["password"], c.password);
    EXPECT_EQ(r.fields["note"], c.note);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(user.pendingAnswers(), 0u);
  }
}

// The handler sees the fields after each answer, and false keeps the dialog open. The first answer
// sets password to bad, the second changes only note, and the third sets password to good and
// closes it. The fourth is never asked for and stays queued.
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
  // This dialog took "left over", was refused, and found the queue empty.
  EXPECT_EQ(r2.button, ui::DialogResult::Button::Cancel);
}

// Covers both ways a secret could get into a record: as the field's initial value and as typed
// text.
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
  // The secret field has no entry at all, not even a blank one, although its name and label are
  // recorded.
  EXPECT_EQ(s.values.count("password"), 0u);
  EXPECT_EQ(s.values.at("note"), "initial");
  EXPECT_EQ(s.columns, (std::vector<std::string>{"Name"}));
  EXPECT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.captions, (std::vector<std::string>{"OK", "Cancel"}));
  // The hook fired once for the one dialog, so a listener gets each record a single time.
  EXPECT_EQ(mirrored, (std::vector<std::string>{"dialog"}));
}

// The handler returns the row to select, or nullopt to keep the current one. Rows are numbered
// from 0 and Dialog() has two, so 9 is out of range.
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
  // In the third case the first answer types b and selects row 1, and the dialog stays open. The
  // second types other, for which the handler returns nullopt, so row 1 carries over into the
  // result.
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
    // The handler in request writes to this one vector for all cases, so it has to be emptied for
    // each.
    changes.clear();
    for (auto& a : c.answers) user.Push(a);
    size_t answers = c.answers.size();
    ui::DialogResult r = user.RunDialog(request, [&](const ui::DialogResult&) {
      // With two answers the count goes to 1, which keeps the dialog open, then to 0, which closes
      // it.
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
  // Names only text and title, so the checks on the second record below pin the defaults: no owner
  // and both flags off.
  user_.ShowMessage({"plain", "title"});
  ASSERT_EQ(user_.shown().size(), 2u);
  EXPECT_EQ(user_.shown()[0].owner, ui::Owner::Dialog);
  EXPECT_TRUE(user_.shown()[0].topmost);
  EXPECT_TRUE(user_.shown()[0].taskModal);
  EXPECT_EQ(user_.shown()[1].owner, ui::Owner::None);
  EXPECT_FALSE(user_.shown()[1].topmost);
  EXPECT_FALSE(user_.shown()[1].taskModal);
}

// A result of 0 means nothing was chosen. That covers an empty queue, the text of a disabled item,
// and a command such as 99 that no item has.
TEST_F(ScriptedUserTest, MenusTakeACommandOrAnItemText) {
  // Each item is its command, text, checked flag and disabled flag. The one with command 0 and no
  // text is a separator.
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
    // The separator has an entry in both lists, so an index means the same item in items and
    // checked.
    EXPECT_EQ(user.shown()[0].checked, (std::vector<bool>{false, false, false, true}));
  }
}

// The order matters: "1x2y3z4" is filtered to 1234 and then cut to 123. Cutting to three first
// would leave "1x2", and so only 12.
TEST_F(ScriptedUserTest, DigitsOnlyFieldsDropOtherCharactersBeforeTheLimit) {
  ui::DialogRequest r;
  r.id = 275;
  r.fields = {{"width", "", "4", false, 3, true}};
  r.buttons = {"确定", "取消"};
  struct Case {
    std::string typed, held;
  } cases[] = {{"29", "29"}, {"a1b2", "12"}, {"abc", ""}, {"-7", "7"}, {"1x2y3z4", "123"}};
  for (const Case& c : cases) {
    ScriptedUser user(clock_);
    user.Push(Type(c.typed));
    ui::DialogResult result = user.RunDialog(r, {});
    EXPECT_EQ(result.fields["width"], c.held) << c.typed;
  }
}

// An answer's row of -1 falls back to the initial row, while row 0 is a real choice and overrides
// it. An initial row of 7 in a list of three selects nothing, so the result is -1.
TEST_F(ScriptedUserTest, TheInitialRowIsTheResultsRowUnlessTheAnswerNamesOne) {
  ui::DialogRequest r;
  r.rows = {{"一"}, {"二"}, {"三"}};
  r.buttons = {"关闭"};
  struct Case {
    int initial, answered, expected;
  } cases[] = {{2, -1, 2}, {2, 0, 0}, {-1, -1, -1}, {7, -1, -1}};
  for (const Case& c : cases) {
    r.initialRow = c.initial;
    ScriptedUser user(clock_);
    user.Push(Press(B::Ok, {}, c.answered));
    EXPECT_EQ(user.RunDialog(r, {}).row, c.expected) << c.initial << " " << c.answered;
    // The record keeps the row as requested, so it shows 7 even where the result is -1.
    EXPECT_EQ(user.shown()[0].initialRow, c.initial);
  }
}

// An Ok without an index reports button 0, and a Cancel reports 2, the place of the "取消" caption.
// Index 1 is reported as given, still with Ok as the button. A double-click presses no button,
// hence -1.
TEST_F(ScriptedUserTest, ThePressedButtonsIndexComesWithTheResult) {
  ui::DialogRequest r;
  r.buttons = {"允许", "拒绝", "取消"};
  auto byIndex = [](int i) {
    UserAnswer a = Press(B::Ok);
    a.buttonIndex = i;
    return a;
  };
  struct Case {
    UserAnswer answer;
    int index;
    ui::DialogResult::Button button;
  } cases[] = {
      {Press(B::Ok), 0, ui::DialogResult::Button::Ok},
      {Press(B::Cancel), 2, ui::DialogResult::Button::Cancel},
      {byIndex(1), 1, ui::DialogResult::Button::Ok},
      {byIndex(5), 0, ui::DialogResult::Button::Ok},  // no such button: by `button`
      {Press(B::DoubleClick), -1, ui::DialogResult::Button::DoubleClick},
  };
  for (const Case& c : cases) {
    ScriptedUser user(clock_);
    user.Push(c.answer);
    ui::DialogResult result = user.RunDialog(r, {});
    EXPECT_EQ(result.buttonIndex, c.index);
    EXPECT_EQ(result.button, c.button);
  }
  // Without a "取消" button a cancel presses none; no answer at all neither.
  r.buttons = {"关闭"};
  user_.Push(Press(B::Cancel));
  // This call takes the queued Cancel; the next one finds the queue empty.
  EXPECT_EQ(user_.RunDialog(r, {}).buttonIndex, -1);
  EXPECT_EQ(user_.RunDialog(r, {}).buttonIndex, -1);
}

// A colour comes back only from an Ok that carries one. A cancel drops the colour it carries, and
// an Ok without a colour counts as no choice.
TEST_F(ScriptedUserTest, TheColourDialogTakesAnOkWithAColour) {
  UserAnswer chosen = Press(B::Ok);
  chosen.colour = 0x123456;
  UserAnswer cancelled = Press(B::Cancel);
  cancelled.colour = 0x123456;
  struct Case {
    std::optional<UserAnswer> answer;
    std::optional<gdi::ColorRef> expected;
  } cases[] = {{chosen, 0x123456}, {cancelled, std::nullopt}, {Press(B::Ok), std::nullopt},
               {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    ScriptedUser user(clock_);
    if (c.answer) user.Push(*c.answer);
    EXPECT_EQ(user.ChooseColour(0xFF, 0x77), c.expected);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].kind, "colour");
    EXPECT_EQ(user.shown()[0].colour, 0xFFu);
    // The answer is used up even when it gave no colour.
    EXPECT_EQ(user.pendingAnswers(), 0u);
  }
}

// AbsentUser refuses each service asked of it here, with false or an empty optional, so a caller
// can tell that there is no such service.
TEST_F(ScriptedUserTest, TheBaseServicesAnswerAsMissing) {
  ui::AbsentUser none;
  EXPECT_FALSE(none.ContainerRect(1));
  EXPECT_FALSE(none.CaptureScreen({0, 0, 10, 10}));
  EXPECT_FALSE(none.MovePointer(1, 2));
  EXPECT_FALSE(none.ChooseColour(0, 0));
  // The overrides are only there so that the type can be created. What counts is attached, which
  // any call to Attach would set.
  struct Unused final : ui::HandwritingWindow {
    void Attach(ui::HandwritingFrame*) override { attached = true; }
    const gdi::Surface& Picture() override { return picture; }
    std::optional<gdi::Rect> TakeDirty() override { return std::nullopt; }
    std::optional<gdi::Rect> PaletteRect() const override { return std::nullopt; }
    void Mouse(ui::HandwritingTarget, ui::MouseKind, int32_t, int32_t, uint32_t,
               int32_t) override {}
    void Key(int) override {}
    void Resized(int32_t, int32_t) override {}
    void Closed() override {}
    int TabletDescriptor() const override { return -1; }
    void TabletReady() override {}
    gdi::Surface picture;
    bool attached = false;
  } window;
  EXPECT_FALSE(none.RunHandwritingWindow({}, window));
  // The refusal comes before the window is given a frame.
  EXPECT_FALSE(window.attached);
  // The screen layout follows the monitors: the primary first, the virtual
  // screen around them all.
  user_.SetMonitors({{0, 0, 800, 600}, {800, -100, 1824, 668}});
  ui::ScreenLayout layout = user_.Screen();
  EXPECT_EQ(layout.primary, 0u);
  EXPECT_EQ(layout.monitors.size(), 2u);
  // The smallest left and top and the largest right and bottom of the two monitors: top is -100
  // from the second, and bottom is 668, not 600.
  EXPECT_EQ(layout.virtualScreen, (gdi::Rect{0, -100, 1824, 668}));
}

// A handwriting window that logs what reaches it and closes on Enter or
// after a close from its frame.
struct LoggingWindow final : ui::HandwritingWindow {
  // Called with a frame at the start and with null at the end, so frame may be used only between
  // the two.
  void Attach(ui::HandwritingFrame* f) override {
    frame = f;
    log.push_back(f ? "attach" : "detach");
  }
  const gdi::Surface& Picture() override { return picture; }
  std::optional<gdi::Rect> TakeDirty() override {
    // Counted, not logged, so the exact log comparisons do not depend on how often the window is
    // polled.
    ++dirtyPolls;
    return std::nullopt;
  }
  std::optional<gdi::Rect> PaletteRect() const override { return palette; }
  // Logs target, kind, position, buttons and wheel, with the two enums as numbers. A wheel turn of
  // -120 over the palette at 3,4 becomes "mouse 1 5 3,4 0 -120".
  void Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
             uint32_t buttons, int32_t wheel) override {
    log.push_back("mouse " + std::to_string(static_cast<int>(target)) + " " +
                  std::to_string(static_cast<int>(kind)) + " " + std::to_string(x) + "," +
                  std::to_string(y) + " " + std::to_string(buttons) + " " +
                  std::to_string(wheel));
  }
  void Key(int key) override {
    log.push_back("key " + std::to_string(key));
    // Escape has to close the window as well, since that is the key a pad gets when its hook
    // returns with it still open.
    if (key == ui::kVkReturn || key == ui::kVkEscape) frame->Close();
  }
  void Resized(int32_t w, int32_t h) override {
    log.push_back("resized " + std::to_string(w) + "x" + std::to_string(h));
  }
  void Closed() override {
    log.push_back("closed");
    // Being told to close does not end the run by itself; the window agrees by closing its frame.
    frame->Close();
  }
  int TabletDescriptor() const override { return -1; }
  void TabletReady() override {}
  ui::HandwritingFrame* frame = nullptr;
  gdi::Surface picture = *gdi::Surface::Create(4, 4);
  // In the window's own coordinates. Left empty, the record has no palette either.
  std::optional<gdi::Rect> palette;
  std::vector<std::string> log;
  int dirtyPolls = 0;
};

// RunHandwritingWindow attaches the window, calls the hook once, closes the window if the hook
// left it open, and detaches it before returning. Input functions work only while a window is open
// and has the target they name.
TEST_F(ScriptedUserTest, AHandwritingWindowIsRecordedDrivenAndClosedWhenTheHookReturns) {
  ui::HandwritingWindowSpec pad{ui::HandwritingKind::Pad, {800, 0, 1824, 768}, "", 0, false, 0,
                                1024, 768};
  LoggingWindow window;
  window.palette = gdi::Rect{100, 50, 444, 124};
  int calls = 0;
  user_.onHandwritingWindow = [&](const Shown& s) {
    ++calls;
    EXPECT_EQ(s.kind, "handwriting");
    EXPECT_EQ(s.window, "pad");
    EXPECT_EQ(s.x, 800);
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.canvasHeight, 768);
    // The record holds screen coordinates: the pad starts at 800,0, so 100 and 444 become 900 and
    // 1244, and the vertical values stay.
    EXPECT_EQ(s.palette, (gdi::Rect{900, 50, 1244, 124}));
    EXPECT_EQ(user_.handwritingKind(), ui::HandwritingKind::Pad);
    // Refused because the open window is a pad, not a popup; the log below has no trace of it.
    EXPECT_FALSE(user_.HandwritingMouse(ui::HandwritingTarget::Popup, ui::MouseKind::Move, 1, 1,
                                        0, 0));
    EXPECT_TRUE(user_.HandwritingMouse(ui::HandwritingTarget::Palette, ui::MouseKind::Wheel, 3,
                                       4, 0, -120));
    // The mouse position was relative to the palette, whose corner is at 900,50 on the screen, so
    // 3,4 puts the pointer at 903,54.
    EXPECT_EQ(user_.CursorPosition(), (gdi::Point{903, 54}));
    ASSERT_TRUE(user_.HandwritingPicture());
    EXPECT_EQ(user_.HandwritingPicture()->width(), 4);
    // The window's frame knows the pad's own pixels from foreign ones.
    EXPECT_TRUE(window.frame->WindowAt({800, 0}).self);
    EXPECT_TRUE(window.frame->WindowAt({799, 0}).foreign);
  };
  EXPECT_TRUE(user_.RunHandwritingWindow(pad, window));
  EXPECT_EQ(calls, 1);
  // The hook left the pad open, so it was sent key 27, Escape, on which LoggingWindow closes its
  // frame.
  EXPECT_EQ(window.log, (std::vector<std::string>{"attach", "mouse 1 5 3,4 0 -120", "key 27",
                                                  "detach"}));
  EXPECT_GE(window.dirtyPolls, 2);
  EXPECT_FALSE(user_.handwritingKind());
  // With no window open, a key has nowhere to go and is refused.
  EXPECT_FALSE(user_.HandwritingKey(ui::kVkReturn));

  // A popup that the hook closes stays closed; one left open gets a close.
  ui::HandwritingWindowSpec popup{ui::HandwritingKind::Popup, {100, 100, 900, 740},
                                  "手写签批窗口", 202, true, 0, 1024, 728};
  LoggingWindow closedByHook, leftOpen;
  user_.onHandwritingWindow = [&](const Shown&) {
    EXPECT_TRUE(user_.HandwritingKey(ui::kVkReturn));
    // The first Return already closed the frame, so the second is refused and the log shows key 13
    // just once.
    EXPECT_FALSE(user_.HandwritingKey(ui::kVkReturn));
  };
  EXPECT_TRUE(user_.RunHandwritingWindow(popup, closedByHook));
  EXPECT_EQ(closedByHook.log, (std::vector<std::string>{"attach", "key 13", "detach"}));
  user_.onHandwritingWindow = [&](const Shown&) { leftOpen.frame->ResizeClient(640, 480); };
  EXPECT_TRUE(user_.RunHandwritingWindow(popup, leftOpen));
  // The resize asked for in the hook is reported only after the hook has returned, behind the
  // close that an open popup gets.
  EXPECT_EQ(leftOpen.log, (std::vector<std::string>{"attach", "closed", "resized 640x480",
                                                    "detach"}));
  EXPECT_EQ(user_.shown().back().title, "手写签批窗口");
  EXPECT_FALSE(user_.shown().back().palette);
}

TEST_F(ScriptedUserTest, TheContainerAndTheScreenCaptureComeFromTheVirtualScreen) {
  ASSERT_TRUE(user_.SetScreenSize(100, 80));
  user_.SetWindowOrigin({10, 20});
  // With no container size set, the rectangle runs from the window origin to the far corner of the
  // screen.
  EXPECT_EQ(user_.ContainerRect(1), (gdi::Rect{10, 20, 100, 80}));
  user_.SetContainerSize(gdi::Point{30, 40});
  // The size is added to the origin: 10 + 30 gives 40 and 20 + 40 gives 60.
  EXPECT_EQ(user_.ContainerRect(1), (gdi::Rect{10, 20, 40, 60}));
  user_.GetScreenContext()->dc().FillRect({0, 0, 100, 80}, 0x0000FF);
  // Reaches ten pixels past the 100 by 80 screen to the right and below. The picture keeps the
  // full 20 by 20, so its pixel 9,9 is the last one of the screen, at 99,79.
  std::optional<gdi::Surface> shot = user_.CaptureScreen({90, 70, 110, 90});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 20);
  EXPECT_EQ(shot->Pixel(9, 9), 0x0000FFu);   // on the screen
  EXPECT_EQ(shot->Pixel(10, 9), gdi::kWhite);  // off it
  // Left and right are equal, so there is nothing to capture.
  EXPECT_FALSE(user_.CaptureScreen({5, 5, 5, 9}));
  EXPECT_TRUE(user_.MovePointer(7, 8));
  EXPECT_EQ(user_.CursorPosition(), (gdi::Point{7, 8}));
}

// Both timers due at 10 run in the order they were set. The first kills the one due at 20 and arms
// another for 10 + 5 = 15, which runs before the one at 30.
TEST_F(ScriptedUserTest, TimersRunInDueOrderAndMayArmAndKillOthers) {
  std::vector<std::string> ran;
  TimerQueue& q = user_.timers();
  // Captured by reference, because the timer to kill is set only after the one that kills it.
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
  // The clock stops at the last timer that ran. The 100 above limits the number of runs, not the
  // time.
  EXPECT_EQ(clock_.NowMilliseconds(), 30);
  EXPECT_FALSE(q.RunNext());

  int n = 0;
  // Sets itself again on each run, so the queue never becomes idle and only a limit can end the
  // run.
  std::function<void()> again = [&] {
    ++n;
    q.Set(1, again);
  };
  q.Set(1, again);
  // Ten runs reach the limit, and the timer set by the tenth is still waiting.
  EXPECT_EQ(q.RunUntilIdle(10), 10u);
  EXPECT_EQ(q.size(), 1u);
  // The condition ends the run before the limit: n is 10 here, and two more runs bring it to 12.
  EXPECT_EQ(q.RunUntilIdle(10, [&] { return n >= 12; }), 2u);
}

}  // namespace
}  // namespace velumar::scripted
