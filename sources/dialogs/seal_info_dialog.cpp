/*
 * Formats a seal's time and shows it with the user name and the check result in a one-button
 * dialog. The UTF-8 literals go through the ANSI codec, while `user` is joined as it comes because
 * it is already ANSI.
 */
#include "sources/dialogs/seal_info_dialog.h"

#include <cstdio>

namespace velumar::sources {

std::string LocalSealTimeText(const text::AnsiCodec& ansi, time_t sealTime) {
  std::tm local{};
  // A time that can't be converted is shown from a zeroed tm, as "1900年01月00日 00:00:00", rather
  // than from indeterminate fields.
  if (localtime_r(&sealTime, &local) == nullptr) local = std::tm{};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d年%02d月%02d日 %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return ansi.FromUtf8(buffer);
}

void SealInfoDialog(ui::UiServices& ui, const text::AnsiCodec& ansi, const std::string& user,
                    time_t sealTime, bool documentPassed, intptr_t ownerWindow) {
  ui::DialogRequest request;
  request.id = kSealInfoDialogId;
  request.ownerWindow = ownerWindow;
  request.title = ansi.FromUtf8("签章信息");
  std::string text = ansi.FromUtf8("签章用户:") + user + ansi.FromUtf8("\r\n签章时间:") +
                     LocalSealTimeText(ansi, sealTime) + ansi.FromUtf8("\r\n文档验证:") +
                     ansi.FromUtf8(documentPassed ? "通过" : "未通过");
  request.texts = {std::move(text),
                   ansi.FromUtf8(documentPassed ? "文档验证通过" : "文档验证未通过")};
  request.buttons = {ansi.FromUtf8("确定")};
  ui.RunDialog(request, [](const ui::DialogResult&) { return true; });
}

}  // namespace velumar::sources
