// The page snapshot over arbitrary pages: whatever the page holds, the
// snapshot read back has no script, no <base>, no event attribute and no
// src or href address that leaves the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/page_snapshot.h"
#include "platform/dom/dom.h"

namespace {

bool StartsNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // as for the parser: larger inputs only slow the search
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto page = velumar::dom::ParseDocument(html);
  std::string snapshot = velumar::host::SnapshotHtml(*page);
  auto shown = velumar::dom::ParseDocument(snapshot);
  for (velumar::dom::Element* e : shown->All()) {
    if (e->IsTag("script") || e->IsTag("base")) {
      std::fprintf(stderr, "element kept: %s\n", e->tag().c_str());
      __builtin_trap();
    }
    for (const auto& [name, value] : e->attributes()) {
      if (StartsNoCase(name, "on") && name.size() > 2) {
        std::fprintf(stderr, "event attribute kept: %s\n", name.c_str());
        __builtin_trap();
      }
      if ((name == "src" || name == "href" || name == "xlink:href") &&
          !StartsNoCase(value, "data:") && !(value.size() > 0 && value[0] == '#')) {
        // Leading blanks are the only thing allowed before either.
        std::string_view v(value);
        while (!v.empty() &&
               (v[0] == ' ' || v[0] == '\t' || v[0] == '\n' || v[0] == '\r' || v[0] == '\f'))
          v.remove_prefix(1);
        if (!StartsNoCase(v, "data:") && !(v.size() > 0 && v[0] == '#')) {
          std::fprintf(stderr, "address kept: %s=%s\n", name.c_str(), value.c_str());
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
