// What the pointer handling, the seal menu and the removal share inside the
// control: the tooltip hook, the holder's state tests and the context menu.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/ui/ui.h"

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::interact {

// What the seal's tooltip is told: hide, or the pointer moved over the holder.
enum class TooltipCue { Hide, Hover };
// The one place the pointer handling reaches the tooltip.
void TooltipHook(WebObjectImpl& holder, TooltipCue cue);

// The holder no longer takes the pointer: removed, hidden by ShowSeal, or its
// <div> hidden.
bool HolderGone(const WebObjectImpl& holder);
// The holder's rectangle on the screen.
gdi::Rect HolderScreenRect(WebObjectImpl& holder);

// An OK-only message box with UTF-8 text and title.
void Notify(WebObjectImpl& holder, const char* utf8Text, const char* utf8Title, ui::Icon icon);

// The items of the seal's context menu for its mask and state, in order.
std::vector<ui::MenuItem> SealMenuItems(WebObjectImpl& holder);
// Carries out a command of the seal's context menu.
void RunSealCommand(WebObjectImpl& holder, int command);

}  // namespace velumar::control::interact
