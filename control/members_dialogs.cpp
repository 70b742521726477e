// ShowDialog: the user-and-password dialog and the password dialog for page script.
#include "control/web_object_impl.h"
#include "sources/dialogs/password_dialog.h"

namespace velumar::control {

HRESULT WebObjectImpl::ShowDialog(int32_t type, const std::string& title, std::string& result) {
  ui::UiServices& ui = process().ui();
  const text::AnsiCodec& ansi = process().ansi();
  if (type == 0) {
    if (auto answer = sources::LoginDialog(ui, ansi, title, "")) {
      result = answer->user + ";PWD=" + answer->password.str();
    }
  } else if (type == 1) {
    if (auto password = sources::PasswordDialog(ui, ansi, title)) result = password->str();
  }
  return com::S_OK;
}

}  // namespace velumar::control
