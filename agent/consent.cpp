/*
 * Decides whether an origin may sign, from a stored choice if there is one and otherwise by a
 * three-button window.
 */
#include "agent/consent.h"

#include "platform/text/ansi.h"

namespace velumar::agent {

bool AskConsentToSign(ui::UiServices& ui, const std::string& origin,
                      settings::SettingsStore& settings) {
  std::optional<std::string> kept =
      settings.ReadProfileString(kConsentFile, kConsentSection, origin);
  // Only the exact text "1" skips the window; a missing key or another value asks.
  if (kept && *kept == "1") return true;
  const text::AnsiCodec ansi(936);
  ui::DialogRequest request;
  request.id = kConsentDialogId;
  request.title = ansi.FromUtf8("签章确认");
  // Origins are ASCII: the text stays readable in any code page.
  request.texts = {ansi.FromUtf8("网页 ") + origin + ansi.FromUtf8(" 请求使用您的印章或证书签名。")};
  request.buttons = {ansi.FromUtf8("允许"), ansi.FromUtf8("总是允许"), ansi.FromUtf8("拒绝")};
  ui::DialogResult result = ui.RunDialog(request, [](const ui::DialogResult&) { return true; });
  if (result.button == ui::DialogResult::Button::Cancel) return false;
  if (result.buttonIndex == 1) {
    settings.WriteProfileString(kConsentFile, kConsentSection, origin, "1");
    return true;
  }
  // The first button allows without storing anything; the third refuses.
  return result.buttonIndex == 0;
}

}  // namespace velumar::agent
