// Seal lists from a hostile server: every entry parsed keeps the cut limits
// and whole characters (in a double-byte and a single-byte code page), and
// the name search never matches a text that is not a byte substring of the
// name.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "sources/dialogs/seal_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::sources;
  if (size > (size_t{1} << 20)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SealListEntry> entries = ParseSealList(text, 936);
  std::vector<SealListEntry> single = ParseSealList(text, 1252);
  if (entries.size() > size / 5 + 1 || single.size() > size / 5 + 1) std::abort();
  for (const SealListEntry& e : single) {
    if (e.id.size() > kSealListFieldBytes || e.name.size() > kSealListFieldBytes) std::abort();
  }
  for (const SealListEntry& e : entries) {
    if (e.id.size() > kSealListFieldBytes || e.name.size() > kSealListFieldBytes) std::abort();
    if (velumar::text::CutAnsi(e.name, e.name.size(), 936) != e.name) std::abort();
    if (e.id.find("\r\n") != std::string::npos) std::abort();
  }
  // The search text: the last few bytes of the input.
  std::string_view search = text.substr(size - std::min<size_t>(size, 4));
  std::optional<size_t> row = FindSealListRow(entries, search, 936);
  if (row) {
    if (*row >= entries.size()) std::abort();
    if (entries[*row].name.find(search) == std::string::npos) std::abort();
  }
  for (const SealListEntry& e : entries) {
    if (ContainsWholeCharacters(e.name, search, 936) && e.name.find(search) == std::string::npos)
      std::abort();
  }
  return 0;
}
