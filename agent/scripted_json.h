// The scripted user's answers and records as JSON, in the form page tests
// give them to the headless host (host.user.push, host.shown): an answer is
// a text (typed into the dialog's first field, then OK), a number (a menu
// command) or an object with any of "button" ("ok", "cancel", "dblclick",
// "yes", "no", or the caption of a dialog's button), "row", "command",
// "text", "wait" (seconds), "menu", "open" (false: the viewer fails),
// "file" and "fields" ({name: typed text}). Texts are UTF-8 in JSON and
// ANSI inside.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripted/scripted_user.h"

namespace velumar::agent {

// The answers of a JSON array; false with the reason in `error` when an
// element is none of the forms above.
bool ParseAnswers(std::string_view json, std::vector<scripted::UserAnswer>& answers,
                  std::string& error);

// The records as a JSON array of objects with host.shown's members (pictures
// of tooltips are left out).
std::string ShownJson(const std::vector<scripted::Shown>& shown);

}  // namespace velumar::agent
