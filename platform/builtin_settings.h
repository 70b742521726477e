// Built-in constants that a deployment may override, defined once with their
// default values. Tools and tests read them from here; nothing else spells
// them out.
#pragma once
#include <string>

namespace velumar::settings {

struct BuiltinSettings {
  // Password tried first for PFX data handed over by page script.
  std::string defaultPfxPassword = "TR7590-LowHat";
};

// The process's built-in settings (defaults unless a deployment changed them).
BuiltinSettings& Builtin();

}  // namespace velumar::settings
