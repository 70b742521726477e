// The window that asks, before a page signs for the first time in a
// session, whether its origin may sign: the origin in its static text and
// the buttons "允许" (this session), "总是允许" (kept in the user's settings
// for that origin; later sessions are not asked) and "拒绝". Escape or the
// window's close box refuses.
#pragma once
#include <string>

#include "platform/settings_store.h"
#include "platform/ui/ui.h"

namespace velumar::agent {

inline constexpr int kConsentDialogId = 960;
// Where "总是允许" is kept: a profile file of the user's settings folder,
// one key per origin in its section.
inline constexpr const char* kConsentFile = "agent.ini";
inline constexpr const char* kConsentSection = "always-sign";

// Asks (or answers from the kept choice); true allows the signature.
bool AskConsentToSign(ui::UiServices& ui, const std::string& origin,
                      settings::SettingsStore& settings);

}  // namespace velumar::agent
