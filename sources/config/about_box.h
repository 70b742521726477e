// The about box: a centred box with the product name and version on its text
// lines and an OK button. The configuration's "<ABT>" replaces its title and
// "<U1>" to "<U4>" its lines when they are not empty.
#pragma once
#include "platform/ui/ui.h"
#include "sources/configuration.h"

namespace velumar::sources {

// Resource id of the about box.
inline constexpr int kAboutBoxId = 1;

// The box's title and text (lines joined by CR LF) for a configuration.
ui::MessageBoxRequest AboutBoxRequest(const Configuration& config);
void ShowAboutBox(ui::UiServices& ui, const Configuration& config);

}  // namespace velumar::sources
