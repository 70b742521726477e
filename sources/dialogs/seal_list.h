// The seal list a seal server sends (seal ID, "\r\n", display name, then
// "V*+" after each entry), the whole-character name search over it, and the
// remote seal list dialog (208) that lets the user choose one of its seals.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::sources {

inline constexpr int kRemoteSealListDialogId = 208;
inline constexpr size_t kSealListEntryBytes = 127;
inline constexpr size_t kSealListFieldBytes = 63;

struct SealListEntry {
  std::string id;    // at most 63 bytes
  std::string name;  // at most 63 bytes
};

// Cuts `list` (ANSI bytes of `codePage`) into entries at each "V*+". An entry
// is cut to 127 bytes, then its ID is the text before its first "\r\n" and its
// name the text after it, each cut to 63 bytes; no cut splits a character.
// An entry without "\r\n" ends the list, as do the text after the last "V*+"
// and a NUL byte (the list is a text). Linear in the list's length.
std::vector<SealListEntry> ParseSealList(std::string_view list, int codePage = 936);

// Whether `name` holds `search` beginning and ending on character boundaries
// of `codePage` (bytes that straddle two characters never match); exact in
// case and width. An empty search is found in every name.
bool ContainsWholeCharacters(std::string_view name, std::string_view search, int codePage = 936);

// The row the search field selects: the first entry whose name holds `search`;
// the first row for an empty search; none without a match or rows.
std::optional<size_t> FindSealListRow(std::span<const SealListEntry> entries,
                                      std::string_view search, int codePage = 936);

// Dialog 208 over the parsed `list`: the search field "search" selects rows as
// it changes; OK or a double-click gives the selected row's seal ID, and
// without a selection the dialog tells so and stays open. Cancel gives none.
// Modal for `ownerWindow` (0: none).
std::optional<std::string> RemoteSealListDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                                std::string_view list, intptr_t ownerWindow = 0);

}  // namespace velumar::sources
