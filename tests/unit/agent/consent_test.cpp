/*
 * Checks the question an origin's first signing request puts to the user, and how long the answer
 * lasts. ScriptedUser plays the user: answers are pushed beforehand, and shown() records each
 * window for inspection. MemorySettings takes the place of the settings store, so a kept choice
 * can be counted and is gone with the object. Each case asks twice for one origin and then once
 * for another, with the same user and settings throughout.
 */
#include "agent/consent.h"

#include <gtest/gtest.h>

#include "platform/scripted/scripted_user.h"
#include "platform/text/ansi.h"

namespace velumar::agent {
namespace {

// A settings store in memory, for the kept choice.
class MemorySettings final : public settings::SettingsStore {
 public:
  std::map<std::string, std::string> values;  // "file|section|key"
  // Registry reads find nothing and registry writes report failure, so a choice can be kept only
  // through the profile strings below.
  std::optional<std::string> ReadRegistryValue(settings::Hive, std::string_view,
                                               std::string_view) override {
    return std::nullopt;
  }
  bool WriteRegistryValue(settings::Hive, std::string_view, std::string_view,
                          std::string_view) override {
    return false;
  }
  std::optional<std::string> ReadProfileString(std::string_view file, std::string_view section,
                                               std::string_view key) override {
    auto it = values.find(Key(file, section, key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view value) override {
    // A second write under the same key replaces the value, so values.size() counts distinct keys
    // and not writes.
    values[Key(file, section, key)] = std::string(value);
    return true;
  }

 private:
  static std::string Key(std::string_view f, std::string_view s, std::string_view k) {
    return std::string(f) + "|" + std::string(s) + "|" + std::string(k);
  }
};

scripted::UserAnswer Press(const char* utf8Caption) {
  scripted::UserAnswer a;
  a.kind = scripted::UserAnswer::Kind::Button;
  // The window's captions are code page 936 bytes, so the UTF-8 literal is converted before it can
  // match a button.
  a.caption = text::AnsiCodec(936).FromUtf8(utf8Caption);
  return a;
}

TEST(Consent, TheWindowNamesTheOriginAndItsButtonsDecide) {
  const text::AnsiCodec gbk(936);
  struct Case {
    std::optional<scripted::UserAnswer> answer;  // none: the window is cancelled (Escape)
    bool allowed;
    bool kept;
  };
  // This answer picks the button by its role instead of its caption.
  scripted::UserAnswer cancel;
  cancel.kind = scripted::UserAnswer::Kind::Button;
  cancel.button = scripted::UserAnswer::Button::Cancel;
  const Case cases[] = {
      {Press("允许"), true, false},
      {Press("总是允许"), true, true},
      {Press("拒绝"), false, false},
      {cancel, false, false},
      {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    // A new user and new settings for each case keep one row's kept choice from answering the
    // next.
    clock::ManualClock clock;
    scripted::ScriptedUser user(clock);
    MemorySettings settings;
    if (c.answer) user.Push(*c.answer);
    EXPECT_EQ(AskConsentToSign(user, "https://a.example:8443", settings), c.allowed);
    // An ASSERT, because the next line indexes the first window.
    ASSERT_EQ(user.shown().size(), 1u);
    const scripted::Shown& shown = user.shown()[0];
    EXPECT_EQ(shown.id, kConsentDialogId);
    ASSERT_EQ(shown.texts.size(), 1u);
    EXPECT_NE(shown.texts[0].find("https://a.example:8443"), std::string::npos);
    EXPECT_EQ(shown.captions, (std::vector<std::string>{gbk.FromUtf8("允许"), gbk.FromUtf8("总是允许"),
                                                        gbk.FromUtf8("拒绝")}));
    EXPECT_EQ(settings.values.size(), c.kept ? 1u : 0u);
    // Asked again: a kept choice answers without a window.
    EXPECT_EQ(AskConsentToSign(user, "https://a.example:8443", settings), c.kept);
    // The count runs over both questions. After a plain allow no answer is queued for the second
    // window, so it is cancelled and gives false, and two windows have been shown.
    EXPECT_EQ(user.shown().size(), c.kept ? 1u : 2u);
    // Another origin is asked for itself.
    user.Push(Press("拒绝"));
    // In the kept row a true here would mean that the choice for a.example had been used for
    // b.example.
    EXPECT_FALSE(AskConsentToSign(user, "https://b.example", settings));
  }
}

}  // namespace
}  // namespace velumar::agent
