/*
 * Maps the control's cursor ids, button sets and captions to desktop terms, and fits typed text to
 * a field. FitFieldText converts to ANSI first, then filters digits, then cuts, so the byte limit
 * applies to what the filter left.
 */
#include "platform/desktop/ui_rules.h"

namespace velumar::desktop {

std::optional<std::string> CursorName(int cursorId) {
  switch (cursorId) {
    case ui::kSealCursor:
      return "move";
    case ui::kSizeNwseCursor:
      return "nwse-resize";
    case ui::kPenCursor:
      return "crosshair";
    case ui::kEraserCursor:
      return "cell";
    default:
      return std::nullopt;
  }
}

MessageButtons MessageButtonsOf(ui::Buttons buttons) {
  using A = ui::Answer;
  switch (buttons) {
    case ui::Buttons::OkCancel:
      return {{{"取消", A::Cancel}, {"确定", A::Ok}}, A::Ok, A::Cancel};
    case ui::Buttons::YesNo:
      return {{{"否", A::No}, {"是", A::Yes}}, A::Yes, A::No};
    case ui::Buttons::YesNoCancel:
      return {{{"取消", A::Cancel}, {"否", A::No}, {"是", A::Yes}}, A::Yes, A::Cancel};
    case ui::Buttons::Ok:
      break;
  }
  // With a single button, Enter and Escape both answer Ok.
  return {{{"确定", A::Ok}}, A::Ok, A::Ok};
}

ui::DialogResult::Button DialogButtonOf(std::string_view utf8Caption) {
  std::string bare;
  for (char c : utf8Caption) {
    // Dropping space bytes is harmless to UTF-8, whose multibyte characters never contain 0x20.
    if (c != ' ') bare += c;
  }
  if (bare == "取消") return ui::DialogResult::Button::Cancel;
  return ui::DialogResult::Button::Ok;
}

FittedText FitFieldText(const text::AnsiCodec& ansi, std::string_view utf8, size_t maxBytes,
                        bool digitsOnly) {
  FittedText out{ansi.FromUtf8Secret(utf8), std::nullopt};
  if (digitsOnly) {
    SecretString digits;
    for (char c : out.ansi.str()) {
      if (c >= '0' && c <= '9') digits.storage().push_back(c);
    }
    // Filtering only removes bytes, so equal sizes mean nothing changed and `fitted` stays unset.
    // "12a4" with a limit of 2 becomes "124" here and "12" after the cut.
    if (digits.size() != out.ansi.size()) {
      out.ansi = std::move(digits);
      out.fitted = ansi.ToUtf8Secret(out.ansi.str());
    }
  }
  if (maxBytes == 0 || out.ansi.size() <= maxBytes) return out;
  SecretString cut(text::CutAnsi(out.ansi.str(), maxBytes, ansi.codePage()));
  out.fitted = ansi.ToUtf8Secret(cut.str());
  out.ansi = std::move(cut);
  return out;
}

}  // namespace velumar::desktop
