/*
 * Stands in for a user at a screen: it answers dialogs from values given beforehand and prints
 * message boxes on stderr, converting their GBK texts to UTF-8. RunDialog builds an answer for
 * dialogs 201 and 935, offers it to the caller's onAccept handler and returns it only if the
 * handler agrees. A missing value, another dialog id or a refusal gives a default DialogResult.
 */
#include "tools/sealmaker/cli_ui.h"

#include <iostream>

#include "platform/text/ansi.h"

namespace velumar::tools {
namespace {

const text::AnsiCodec& Codec() {
  static const text::AnsiCodec codec(936);
  return codec;
}

}  // namespace

ui::Answer CliUi::ShowMessage(const ui::MessageBoxRequest& request) {
  std::cerr << "velumar-sealmaker: [" << Codec().ToUtf8(request.title) << "] "
            << Codec().ToUtf8(request.text) << "\n";
  return ui::Answer::Ok;
}

ui::DialogResult CliUi::RunDialog(const ui::DialogRequest& request,
                                  const ui::DialogHandler& onAccept) {
  ui::DialogResult answer;
  if (request.id == 201) {
    // A password asked a second time would only repeat the first answer.
    if (!password || passwordUsed_) {
      std::cerr << "velumar-sealmaker: a password is needed (" << Codec().ToUtf8(request.title)
                << "); give --password or --password-file\n";
      return ui::DialogResult{};
    }
    // Set before onAccept sees the password, so a refused one is used up too and the next request
    // fails instead of looping.
    passwordUsed_ = true;
    answer.button = ui::DialogResult::Button::Ok;
    answer.fields["password"] = password->str();
  } else if (request.id == 935) {
    if (!pick) {
      std::cerr << "velumar-sealmaker: the store holds several seals; choose one with --pick ID:\n";
      for (const auto& row : request.rows)
        if (row.size() >= 2)
          std::cerr << "  " << Codec().ToUtf8(row[0]) << "  " << Codec().ToUtf8(row[1]) << "\n";
      return ui::DialogResult{};
    }
    answer.button = ui::DialogResult::Button::Ok;
    // Ids are compared as GBK bytes. Without a match the row keeps its default and the answer
    // still goes to onAccept.
    for (size_t i = 0; i < request.rows.size(); ++i)
      if (!request.rows[i].empty() && request.rows[i][0] == *pick) {
        answer.row = static_cast<int>(i);
        break;
      }
    answer.fields["password"] = sealPassword ? sealPassword->str() : std::string();
  } else {
    return ui::DialogResult{};
  }
  if (onAccept && !onAccept(answer)) return ui::DialogResult{};  // the answer was refused
  return answer;
}

}  // namespace velumar::tools
