/*
 * Checks the rules that map the control's requests to desktop terms: cursor ids to cursor names,
 * message box kinds to ordered buttons, captions to OK or Cancel, and typed text to code page
 * bytes. The rules are called as plain functions with table input, so no window is needed.
 */
#include <gtest/gtest.h>

#include "platform/desktop/ui_rules.h"

namespace velumar::desktop {
namespace {

TEST(DesktopRules, CursorNamesOfTheControlsCursors) {
  EXPECT_EQ(CursorName(ui::kSealCursor), "move");
  EXPECT_EQ(CursorName(ui::kSizeNwseCursor), "nwse-resize");
  EXPECT_EQ(CursorName(ui::kPenCursor), "crosshair");
  EXPECT_EQ(CursorName(ui::kEraserCursor), "cell");
  EXPECT_EQ(CursorName(0), std::nullopt);
  EXPECT_EQ(CursorName(32512), std::nullopt);  // the arrow: the default cursor
}

TEST(DesktopRules, MessageButtonsAffirmativeLastEnterAndEscape) {
  using A = ui::Answer;
  struct Case {
    ui::Buttons buttons;
    std::vector<std::pair<std::string, A>> expected;
    A enter, escape;
  };
  // In each row the affirmative button stands last and is what Enter answers. Escape answers
  // Cancel where there is one, No for YesNo, and Ok when that is the only button.
  const Case cases[] = {
      {ui::Buttons::Ok, {{"确定", A::Ok}}, A::Ok, A::Ok},
      {ui::Buttons::OkCancel, {{"取消", A::Cancel}, {"确定", A::Ok}}, A::Ok, A::Cancel},
      {ui::Buttons::YesNo, {{"否", A::No}, {"是", A::Yes}}, A::Yes, A::No},
      {ui::Buttons::YesNoCancel,
       {{"取消", A::Cancel}, {"否", A::No}, {"是", A::Yes}},
       A::Yes,
       A::Cancel},
  };
  for (const Case& c : cases) {
    MessageButtons got = MessageButtonsOf(c.buttons);
    // Must stop the test on a mismatch, since the loop indexes both lists by the size of the
    // first.
    ASSERT_EQ(got.buttons.size(), c.expected.size());
    for (size_t i = 0; i < got.buttons.size(); ++i) {
      EXPECT_EQ(got.buttons[i].first, c.expected[i].first);
      EXPECT_EQ(got.buttons[i].second, c.expected[i].second);
    }
    EXPECT_EQ(got.enter, c.enter);
    EXPECT_EQ(got.escape, c.escape);
  }
}

TEST(DesktopRules, DialogButtonsCancelByCaptionSpacesAside) {
  using B = ui::DialogResult::Button;
  EXPECT_EQ(DialogButtonOf("取消"), B::Cancel);
  EXPECT_EQ(DialogButtonOf("取 消"), B::Cancel);
  EXPECT_EQ(DialogButtonOf("确 定"), B::Ok);
  // A caption need not say OK: other wording, and even an empty caption, counts as Ok.
  EXPECT_EQ(DialogButtonOf("验证"), B::Ok);
  EXPECT_EQ(DialogButtonOf(""), B::Ok);
}

TEST(DesktopRules, FieldTextIsHeldToItsByteLimitInTheCodePage) {
  text::AnsiCodec gbk(936);
  struct Case {
    std::string typed;
    size_t maxBytes;
    std::string ansi;                   // what the control gets
    std::optional<std::string> fitted;  // what the field shows after the cut
  };
  // A limit of 0 means no limit, and fitted is set only when the text had to change. With limit 3,
  // the second character would need bytes 3 and 4, so only the first one's 2 bytes stay, and
  // fitted holds that character in UTF-8.
  const Case cases[] = {
      {"abc", 0, "abc", std::nullopt},
      {"abc", 3, "abc", std::nullopt},
      {"abcd", 3, "abc", "abc"},
      // Two bytes each in GBK: a cut never splits one.
      {"印章", 4, "\xD3\xA1\xD5\xC2", std::nullopt},
      {"印章", 3, "\xD3\xA1", "印"},
      {"a印章", 4, "a\xD3\xA1", "a印"},
      {"", 1, "", std::nullopt},
  };
  for (const Case& c : cases) {
    FittedText got = FitFieldText(gbk, c.typed, c.maxBytes);
    EXPECT_EQ(got.ansi.str(), c.ansi) << c.typed << " / " << c.maxBytes;
    ASSERT_EQ(got.fitted.has_value(), c.fitted.has_value()) << c.typed << " / " << c.maxBytes;
    if (c.fitted) {
      EXPECT_EQ(got.fitted->str(), *c.fitted);
    }
  }
}

TEST(DesktopRules, DigitsOnlyFieldsDropOtherCharactersBeforeTheLimit) {
  text::AnsiCodec gbk(936);
  struct Case {
    std::string typed;
    size_t maxBytes;
    std::string ansi;
    std::optional<std::string> fitted;
  };
  // Filtering comes first: "a1b2c3d4" becomes "1234" and is then cut to "123"; cutting first would
  // leave just "1". For "abc" fitted is present but empty, which tells the field to clear itself,
  // unlike nullopt, which leaves it alone.
  const Case cases[] = {
      {"0123", 0, "0123", std::nullopt},
      {"12a3", 0, "123", "123"},
      {"1印2", 0, "12", "12"},
      {"a1b2c3d4", 3, "123", "123"},
      {"abc", 0, "", ""},
  };
  for (const Case& c : cases) {
    FittedText got = FitFieldText(gbk, c.typed, c.maxBytes, true);
    EXPECT_EQ(got.ansi.str(), c.ansi) << c.typed;
    // Presence is checked before the value is read, because reading an empty optional is
    // undefined.
    ASSERT_EQ(got.fitted.has_value(), c.fitted.has_value()) << c.typed;
    if (c.fitted) {
      EXPECT_EQ(got.fitted->str(), *c.fitted);
    }
  }
}

}  // namespace
}  // namespace velumar::desktop
