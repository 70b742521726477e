// What the administrator may name things: texts the control's code page can
// carry and the seal list can hold.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velumar::text {
class AnsiCodec;
}

namespace velumar::server {

inline constexpr size_t kNameBytes = 63;       // user names and seal ids
// The control keeps 63 bytes of a seal's display name, and 127 of a seal
// list entry (id, CR LF, name).
inline constexpr size_t kSealNameBytes = 63;
inline constexpr size_t kSealListEntryBytes = 127;
inline constexpr size_t kKeySerialBytes = 127;
inline constexpr size_t kKeyDnBytes = 511;

// Why a UTF-8 name cannot be used, or nothing when it can: empty, not UTF-8,
// characters the code page lacks, "V*+", CR, LF or "::" (which would split the
// seal list or the reply), or longer than `maxBytes` in the code page.
std::optional<std::string> NameProblem(std::string_view utf8, size_t maxBytes,
                                       const text::AnsiCodec& codec);

// True for a real calendar date written YYYY-MM-DD.
bool IsDate(std::string_view text);

}  // namespace velumar::server
