// What a window manager does for a person: asks a window to close
// (WM_DELETE_WINDOW, as its close box does). Kept apart from the tests so no
// Xlib macro meets their headers.
#pragma once
#include <string>

namespace velumar::desktop {

// Sends the close request to the shown window titled `utf8Title` over a
// connection of its own; false when there is no such window.
bool RequestClose(const std::string& utf8Title);

}  // namespace velumar::desktop
