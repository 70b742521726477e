/*
 * Turns the name of a pointer input into the window messages it stands for. A lookup in a constant
 * table gives the kind, and sending it yields either its one message or, for a click, a press
 * followed by a release.
 */
#include "host/pointer_kinds.h"

#include "platform/ui/ui.h"

namespace velumar::host {
namespace {

constexpr PointerKind kPointerKinds[] = {
    {"move", ui::kWmMouseMove, 0, 0},
    {"ldown", ui::kWmLButtonDown, ui::kMkLButton, 0},
    {"lup", ui::kWmLButtonUp, 0, ui::kMkLButton},
    {"ldblclk", ui::kWmLButtonDblClk, 0, 0},
    {"rdown", ui::kWmRButtonDown, ui::kMkRButton, 0},
    {"rup", ui::kWmRButtonUp, 0, ui::kMkRButton},
    {"rdblclk", ui::kWmRButtonDblClk, 0, 0},
    {"mdown", ui::kWmMButtonDown, ui::kMkMButton, 0},
    {"mup", ui::kWmMButtonUp, 0, ui::kMkMButton},
    {"mdblclk", ui::kWmMButtonDblClk, 0, 0},
    {"click", 0, ui::kMkLButton, 0},
    {"rclick", 0, ui::kMkRButton, 0},
};

}  // namespace

// Matching is case-sensitive. The result points into the static table, so callers must not free
// it.
const PointerKind* FindPointerKind(std::string_view name) {
  for (const PointerKind& k : kPointerKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

void SendPointerKind(const PointerKind& kind, const PointerSend& send) {
  if (kind.message != 0) {
    send(kind.message, kind.press, kind.release);
  } else if (kind.press == ui::kMkLButton) {
    send(ui::kWmLButtonDown, ui::kMkLButton, 0);
    send(ui::kWmLButtonUp, 0, ui::kMkLButton);
  } else {
    // Every other kind with message 0 lands here, so a new one needs its own branch.
    send(ui::kWmRButtonDown, ui::kMkRButton, 0);
    send(ui::kWmRButtonUp, 0, ui::kMkRButton);
  }
}

}  // namespace velumar::host
