#include "platform/ui/ui.h"

#include "platform/secure.h"

namespace velumar::ui {

DialogResult::~DialogResult() {
  for (auto& [name, value] : fields) WipeString(value);
}

}  // namespace velumar::ui
