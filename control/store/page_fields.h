// The form fields of the page as the store code reads them: a form field is a
// text area, a text or password input, a select or a hidden input; its field
// name is its name, or its id when it has no name; names compare without case.
#pragma once
#include <optional>
#include <string>

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::store {

// The current value (ANSI) of the first form field of the whole document
// whose field name is `name`; nothing when the page has no such field.
std::optional<std::string> ReadPageField(WebObjectImpl& instance, const std::string& name);

// Notes for each of the holder's protected fields whether the page itself
// keeps it locked (read-only text, disabled select: state 2) or it can be
// locked (state 1), and whether the holder has any lockable field.
void ReadFieldStates(WebObjectImpl& holder);

}  // namespace velumar::control::store
