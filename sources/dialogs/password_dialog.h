// The password dialog (201) and the user-and-password dialog (219). Typed
// passwords are returned as SecretString and never shown or logged.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::sources {

inline constexpr int kPasswordDialogId = 201;
inline constexpr int kLoginDialogId = 219;

// The default prompt "请输入密码" in the code page of `ansi`.
std::string DefaultPasswordPrompt(const text::AnsiCodec& ansi);

// Shows the password dialog with `prompt` (ANSI) as its title, modal for
// `ownerWindow` (0: none). OK gives the typed text (at most 31 bytes); Cancel
// gives nothing.
std::optional<SecretString> PasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                           const std::string& prompt, intptr_t ownerWindow = 0);

struct LoginAnswer {
  std::string user;       // at most 63 bytes
  SecretString password;  // at most 63 bytes
};

// Shows the user-and-password dialog titled `title` with the user field
// filled with `user`. OK with an empty user name keeps the dialog open; so
// does OK when `accept` returns false. Cancel gives nothing.
std::optional<LoginAnswer> LoginDialog(
    ui::UiServices& ui, const text::AnsiCodec& ansi, const std::string& title,
    const std::string& user, const std::function<bool(const LoginAnswer&)>& accept = nullptr);

}  // namespace velumar::sources
