// The seal information dialog (206 "签章信息") and the local seal time text
// it shares with the seal's tooltip.
#pragma once
#include <ctime>
#include <string>

#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::sources {

inline constexpr int kSealInfoDialogId = 206;

// `sealTime` in local time as "%d年%02d月%02d日 %02d:%02d:%02d", in ANSI.
std::string LocalSealTimeText(const text::AnsiCodec& ansi, time_t sealTime);

// Shows dialog 206 for a seal placed by `user` (ANSI) at `sealTime`: its text
// names the user, the local time and whether the document check passed, its
// group caption the check's result; one button "确定". Modal for `ownerWindow`
// (0: none).
void SealInfoDialog(ui::UiServices& ui, const text::AnsiCodec& ansi, const std::string& user,
                    time_t sealTime, bool documentPassed, intptr_t ownerWindow = 0);

}  // namespace velumar::sources
