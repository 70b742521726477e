// The rules of the desktop's windows that need no GTK: cursor names, the
// buttons of a message box and a dialog, and how typed text becomes the
// control's ANSI text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::desktop {

// The cursor name of the desktop's theme for a cursor id of the control;
// nothing for the default arrow.
std::optional<std::string> CursorName(int cursorId);

// The captions of a message box's buttons in the desktop's order (the
// affirmative last) with their answers, and the answers of Enter and of
// Escape or the window's close button.
struct MessageButtons {
  std::vector<std::pair<const char*, ui::Answer>> buttons;  // UTF-8 captions
  ui::Answer enter;
  ui::Answer escape;
};
MessageButtons MessageButtonsOf(ui::Buttons buttons);

// What a dialog's button answers: a caption that reads "取消" (spaces aside,
// UTF-8) cancels; any other is OK (with the button's key, when the request
// gives one, in the result's "button" field).
ui::DialogResult::Button DialogButtonOf(std::string_view utf8Caption);

// A field's typed UTF-8 text as the control holds it: ANSI, only the digits
// 0-9 of it for a digits-only field, at most `maxBytes` bytes (0: no limit)
// without splitting a character. `fitted` is the UTF-8 of what was kept
// when the text had to change.
struct FittedText {
  SecretString ansi;
  std::optional<SecretString> fitted;
};
FittedText FitFieldText(const text::AnsiCodec& ansi, std::string_view utf8, size_t maxBytes,
                        bool digitsOnly = false);

}  // namespace velumar::desktop
