/*
 * Hands every caller one shared, mutable settings object, built on first use.
 */
#include "platform/builtin_settings.h"

namespace velumar::settings {

BuiltinSettings& Builtin() {
  static BuiltinSettings settings;
  return settings;
}

}  // namespace velumar::settings
