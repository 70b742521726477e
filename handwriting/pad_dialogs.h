// The settings dialogs of the handwriting toolbar: the pen width (dialog
// 275) and the pressure sensitivity (dialog 285), both owned by the
// handwriting window that opens them.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::handwriting {

inline constexpr int kPenWidthDialogId = 275;
inline constexpr int kSensitivityDialogId = 285;
inline constexpr int32_t kSensitivityLevels = 12;

// The width typed and accepted (2..28), or none for Cancel. A width
// outside 2..28 is refused with a message and the dialog stays open.
std::optional<int32_t> RunPenWidthDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                         intptr_t owner, int32_t initial);
// The level selected when "关闭" closed the dialog, or none for Esc.
std::optional<int32_t> RunSensitivityDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                            intptr_t owner, int32_t level);

}  // namespace velumar::handwriting
