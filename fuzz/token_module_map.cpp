// The token module map over hostile bytes, and name resolution over what it
// gives: paths stay absolute, nothing is read outside the map's own entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/token/module_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64 << 10)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velumar::crypto::token::ModuleMap map = velumar::crypto::token::ParseModuleMap(text);
  for (const auto* list : {&map.libraries, &map.providers}) {
    for (const velumar::crypto::token::MapEntry& e : *list) {
      if (e.name.empty() || e.path.empty() || e.path[0] != '/') __builtin_trap();
    }
  }
  for (const std::string& f : map.folders) {
    if (f.empty() || f[0] != '/') __builtin_trap();
  }
  velumar::crypto::token::ResolveSources sources;
  sources.map = &map;
  sources.exists = [](const std::string&) { return false; };
  for (const velumar::crypto::token::MapEntry& e : map.libraries) {
    // A name that is itself an absolute path is taken as that path, never
    // looked up in the map.
    if (e.name[0] == '/') continue;
    auto path = velumar::crypto::token::ResolveLibrary(e.name, sources);
    if (!path || path->empty() || (*path)[0] != '/') __builtin_trap();
  }
  return 0;
}
