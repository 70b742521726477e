// ShowDialog: the user-and-password dialog and the password dialog for page script.
#include "control/web_object_impl.h"
#include "sources/dialogs/password_dialog.h"

namespace velumar::control {

HRESULT WebObjectImpl::ShowDialog(int32_t type, const std::string& title, std::string& result) {
  ui::UiServices& ui = process().ui();
  const text::AnsiCodec& ansi = process().ansi();
  if (type == 0) {
    if (auto answer = sources::LoginDialog(ui, ansi, title, "")) {
      // Built in one allocation: the password is page script's answer, but
      // no freed copy of it is left behind on the way.
      static constexpr std::string_view kSeparator = ";PWD=";
      result.clear();
      result.reserve(answer->user.size() + kSeparator.size() + answer->password.size());
      result.append(answer->user).append(kSeparator).append(answer->password.str());
    }
  } else if (type == 1) {
    if (auto password = sources::PasswordDialog(ui, ansi, title)) result.assign(password->str());
  }
  return com::S_OK;
}

}  // namespace velumar::control
