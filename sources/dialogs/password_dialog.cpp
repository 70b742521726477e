/*
 * Builds the requests for two dialogs, runs them through UiServices and turns the returned fields
 * into length-limited ANSI strings, with passwords handed on as SecretString. The callback given
 * to RunDialog decides whether an answer is accepted: the password dialog agrees to any, while the
 * login dialog checks the answer there and keeps it from inside the callback.
 */
#include "sources/dialogs/password_dialog.h"

namespace velumar::sources {
namespace {

constexpr size_t kPasswordBytes = 31;
constexpr size_t kLoginFieldBytes = 63;

// A field absent from the result reads as empty text. The request already carries the same limit,
// but cutting again here makes it hold whatever the dialog returns.
std::string Field(const ui::DialogResult& r, const std::string& name, size_t maxBytes, int cp) {
  auto it = r.fields.find(name);
  if (it == r.fields.end()) return {};
  return text::CutAnsi(it->second, maxBytes, cp);
}

}  // namespace

std::string DefaultPasswordPrompt(const text::AnsiCodec& ansi) {
  return ansi.FromUtf8("请输入密码");
}

std::optional<SecretString> PasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                           const std::string& prompt, intptr_t ownerWindow) {
  ui::DialogRequest request;
  request.id = kPasswordDialogId;
  request.title = prompt;
  request.ownerWindow = ownerWindow;
  request.fields.push_back({"password", ansi.FromUtf8("密码:"), "", true, kPasswordBytes});
  request.buttons = {ansi.FromUtf8("确定"), ansi.FromUtf8("取消")};
  ui::DialogResult result = ui.RunDialog(request, [](const ui::DialogResult&) { return true; });
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  // OK with nothing typed gives an empty SecretString, which callers can tell apart from the
  // nullopt of Cancel.
  return SecretString(Field(result, "password", kPasswordBytes, ansi.codePage()));
}

std::optional<LoginAnswer> LoginDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                       const std::string& title, const std::string& user,
                                       const std::function<bool(const LoginAnswer&)>& accept) {
  ui::DialogRequest request;
  request.id = kLoginDialogId;
  request.title = title;
  request.fields.push_back({"user", ansi.FromUtf8("用户:"), user, false, kLoginFieldBytes});
  request.fields.push_back({"password", ansi.FromUtf8("密码:"), "", true, kLoginFieldBytes});
  request.buttons = {ansi.FromUtf8("确定"), ansi.FromUtf8("取消")};
  std::optional<LoginAnswer> answer;
  int cp = ansi.codePage();
  ui::DialogResult result = ui.RunDialog(request, [&](const ui::DialogResult& r) {
    LoginAnswer a;
    a.user = Field(r, "user", kLoginFieldBytes, cp);
    std::string pwd = Field(r, "password", kLoginFieldBytes, cp);
    a.password.assign(std::move(pwd));
    // The name is tested first, so `accept` never sees an empty user. `answer` is set only after
    // both tests pass.
    if (a.user.empty()) return false;
    if (accept && !accept(a)) return false;
    answer = std::move(a);
    return true;
  });
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  return answer;
}

}  // namespace velumar::sources
