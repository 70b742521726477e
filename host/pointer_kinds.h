// The pointer input a page gives a control by name ("ldown", "rclick", ...):
// the window message it makes and the buttons it presses or releases.
#pragma once
#include <cstdint>
#include <functional>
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

// The messages of one pointer input in order (a click is its press and its
// release): `send(message, press, release)` with the buttons each presses
// and releases.
using PointerSend = std::function<void(uint32_t message, uintptr_t press, uintptr_t release)>;
void SendPointerKind(const PointerKind& kind, const PointerSend& send);

}  // namespace velumar::host
