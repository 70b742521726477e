/*
 * Turns the server's byte list into ID and name pairs, shows them as rows and returns the ID of
 * the chosen one. Row numbers tie the parts together: rows are pushed in the order of `entries`,
 * so both the index FindSealListRow finds while the user types and the row in the dialog's answer
 * refer to that vector. Its order must therefore stay the same as that of the rows.
 */
#include "sources/dialogs/seal_list.h"

#include <algorithm>
#include <cstring>

namespace velumar::sources {
namespace {

constexpr std::string_view kEntryEnd = "V*+";
constexpr std::string_view kLineEnd = "\r\n";

// Trail bytes can fall in this range too, so the test means something only at a known character
// boundary, reached by walking from the start of the text.
bool IsLeadByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// The next character boundary after `at` in a double-byte code page.
size_t NextBoundary(std::string_view text, size_t at) {
  // A lead byte that ends the text counts as one byte, so the walk never steps past the text's
  // size.
  return at + ((IsLeadByte(text[at]) && at + 1 < text.size()) ? 2 : 1);
}

}  // namespace

std::vector<SealListEntry> ParseSealList(std::string_view list, int codePage) {
  std::vector<SealListEntry> entries;
  if (size_t nul = list.find('\0'); nul != std::string_view::npos) list = list.substr(0, nul);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(kEntryEnd, start);
    if (end == std::string_view::npos) break;
    // Only the first 128 bytes of an entry can survive its cut.
    std::string_view raw = list.substr(start, std::min(end - start, kSealListEntryBytes + 1));
    std::string entry = text::CutAnsi(raw, kSealListEntryBytes, codePage);
    // Searched in the cut entry, so a "\r\n" that is not wholly within the first 127 bytes counts
    // as absent and ends the list.
    size_t line = entry.find(kLineEnd);
    if (line == std::string::npos) break;
    SealListEntry e;
    e.id = text::CutAnsi(std::string_view(entry).substr(0, line), kSealListFieldBytes, codePage);
    e.name = text::CutAnsi(std::string_view(entry).substr(line + kLineEnd.size()),
                           kSealListFieldBytes, codePage);
    entries.push_back(std::move(e));
    start = end + kEntryEnd.size();
  }
  return entries;
}

bool ContainsWholeCharacters(std::string_view name, std::string_view search, int codePage) {
  if (search.empty()) return true;
  // Outside the double-byte code pages no match can straddle two characters, so a plain substring
  // search is enough.
  if (!text::IsDoubleByteCodePage(codePage)) return name.find(search) != std::string_view::npos;
  // memmem finds candidates; a walk over the characters before each keeps
  // only those that begin and end on a boundary.
  size_t boundary = 0;
  size_t from = 0;
  while (from + search.size() <= name.size()) {
    const void* hit = memmem(name.data() + from, name.size() - from, search.data(), search.size());
    if (hit == nullptr) return false;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - name.data());
    while (boundary < at) boundary = NextBoundary(name, boundary);
    // For the name D6 D0 CE C4 and the search D0 CE, the hit is at 1 but the walk goes from 0 to
    // 2, so the hit is rejected. `boundary` keeps its place for the next hit, which saves walking
    // from the start again.
    if (boundary == at) {
      size_t end = at;
      while (end < at + search.size()) end = NextBoundary(name, end);
      // A search that ends in half a character fails here: 41 D6 in the name 41 D6 D0 starts on a
      // boundary, but the walk goes 0, 1, 3 and misses the end at 2.
      if (end == at + search.size()) return true;
    }
    // Moves on by one byte, not by the length of the search, because a true match may overlap the
    // rejected one.
    from = at + 1;
  }
  return false;
}

std::optional<size_t> FindSealListRow(std::span<const SealListEntry> entries,
                                      std::string_view search, int codePage) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (ContainsWholeCharacters(entries[i].name, search, codePage)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> RemoteSealListDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                                std::string_view list, intptr_t ownerWindow) {
  int cp = ansi.codePage();
  std::vector<SealListEntry> entries = ParseSealList(list, cp);
  ui::DialogRequest request;
  request.id = kRemoteSealListDialogId;
  request.ownerWindow = ownerWindow;
  request.title = ansi.FromUtf8("选择印章");
  request.fields.push_back({"search", ansi.FromUtf8("搜索:"), "", false, 0});
  request.columns = {{ansi.FromUtf8("印章ID"), 80}, {ansi.FromUtf8("印章名称"), 120}};
  request.rows.reserve(entries.size());
  for (const SealListEntry& e : entries) request.rows.push_back({e.id, e.name});
  request.buttons = {ansi.FromUtf8("确 定"), ansi.FromUtf8("取 消")};
  request.onFieldChange = [&](const std::string& field,
                              const std::string& typed) -> std::optional<int> {
    if (field != "search") return std::nullopt;
    std::optional<size_t> row = FindSealListRow(entries, typed, cp);
    if (!row) return std::nullopt;
    return static_cast<int>(*row);
  };
  std::optional<std::string> chosen;
  ui::DialogResult result = ui.RunDialog(request, [&](const ui::DialogResult& answer) {
    // This check guards the indexing below, so `chosen` is only ever filled from an existing
    // entry, even when the list parsed to no rows.
    if (answer.row < 0 || static_cast<size_t>(answer.row) >= entries.size()) {
      ui::MessageBoxRequest box;
      box.text = ansi.FromUtf8("您必须选择一个有效的印章!");
      box.title = ansi.FromUtf8("提示");
      box.icon = ui::Icon::Information;
      box.owner = ui::Owner::Dialog;
      ui.ShowMessage(box);
      return false;
    }
    chosen = entries[static_cast<size_t>(answer.row)].id;
    return true;
  });
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  return chosen;
}

}  // namespace velumar::sources
