// The user of the seal-making tool: dialogs are answered from the command
// line (the password, the seal to pick and its password) and message boxes
// are printed on stderr. Passwords are never printed.
#pragma once
#include <optional>
#include <string>

#include "platform/secure.h"
#include "platform/ui/ui.h"

namespace velumar::tools {

class CliUi final : public ui::UiServices {
 public:
  std::optional<SecretString> password;      // answers the password dialog, once
  std::optional<std::string> pick;           // seal id (GBK) to choose in the pick dialog
  std::optional<SecretString> sealPassword;  // typed into the pick dialog

  ui::Answer ShowMessage(const ui::MessageBoxRequest& request) override;
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override;
  int TrackPopupMenu(const std::vector<ui::MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  uint32_t SetTimer(uint32_t, ui::TimerCallback) override { return 0; }
  void KillTimer(uint32_t) override {}

 private:
  bool passwordUsed_ = false;
};

}  // namespace velumar::tools
