// The desktop of `velumar-host --desktop`: the page host's Desktop over the
// GTK user interface.
#pragma once
#include <memory>

#include "host/page_host.h"
#include "platform/text/ansi.h"

namespace velumar::host {

// The desktop on the display the environment names; nothing when there is
// no reachable display.
std::unique_ptr<Desktop> OpenDesktop(const text::AnsiCodec& ansi);

}  // namespace velumar::host
