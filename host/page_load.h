// What the page host adds around the page's own scripts so IE-era pages run:
// window.attachEvent/detachEvent for the load event, the load event itself
// (<body onload>, window.onload, attached handlers), JScript's
// "function ID::Event(args)" handlers, and <script language=vbscript> left out.
#pragma once
#include <string>
#include <string_view>

#include "platform/dom/dom.h"

namespace velumar::host {

// Runs before the page's scripts: defines window.attachEvent and detachEvent.
extern const char kLoadPrelude[];
// Runs once the page's scripts ran: fires the load event.
extern const char kFireLoad[];

// Rewrites each "function ID::Event(" of a JScript source into an ordinary
// function and appends the code that binds it as the handler of event Event
// of element ID. Lines keep their numbers.
std::string BindJScriptEvents(std::string_view source);

// A <script> in VBScript, which the host does not run.
bool IsVbScript(const dom::Element& script);

}  // namespace velumar::host
