/*
 * Wipes every dialog field value, secret or not, and builds the default screen layout.
 */
#include "platform/ui/ui.h"

#include <algorithm>

#include "platform/secure.h"

namespace velumar::ui {

DialogResult::~DialogResult() {
  for (auto& [name, value] : fields) WipeString(value);
}

ScreenLayout UiServices::Screen() {
  ScreenLayout layout;
  layout.monitors = Monitors();
  if (layout.monitors.empty()) return layout;
  // Seeded with a real monitor, since starting from zeros would pull the point (0, 0) into the
  // union.
  gdi::Rect all = layout.monitors.front();
  for (const gdi::Rect& m : layout.monitors) {
    all.left = std::min(all.left, m.left);
    all.top = std::min(all.top, m.top);
    all.right = std::max(all.right, m.right);
    all.bottom = std::max(all.bottom, m.bottom);
  }
  layout.virtualScreen = all;
  return layout;
}

}  // namespace velumar::ui
