// The pointer input a page gives a control by name ("ldown", "rclick", ...):
// the window message it makes and the buttons it presses or releases.
#pragma once
#include <cstdint>
#include <string_view>

namespace velumar::host {

struct PointerKind {
  const char* name;
  uint32_t message;   // 0: a click made of a press and a release
  uintptr_t press;    // the button it presses (MK_ flag), 0 none
  uintptr_t release;  // the button it releases, 0 none
};

// The kind with this name (move, ldown, lup, ldblclk, the same with r and m,
// click, rclick); null for any other.
const PointerKind* FindPointerKind(std::string_view name);

}  // namespace velumar::host
