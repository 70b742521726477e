// Files of the user's certificate store: a private folder under the user's
// data directory, files read with a size cap (and, for keys, only when no one
// else may read them) and written atomically with mode 0600.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velumar::pki {

// "$XDG_DATA_HOME/velumar/<sub>/" ($HOME/.local/share when XDG_DATA_HOME is
// unset or not absolute), created with mode 0700 and accepted only when it is
// a directory of the user, not a link and not writable by group or others.
// UTF-8 path with a trailing "/".
std::optional<std::string> UserDataFolder(const std::string& sub);
// Creates `path` (and missing parents) with mode 0700; true when it then is
// a directory owned by the user, not a link and not writable by group or others.
bool EnsurePrivateFolder(const std::string& path);
// Names of the regular files in `folder` that end with `suffix`, sorted.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix);
// A regular file of at most maxBytes; with `ownerOnly` only when the user
// owns it and neither group nor others have any permission on it.
std::optional<std::vector<uint8_t>> ReadStoreFile(const std::string& path, size_t maxBytes,
                                                  bool ownerOnly);
// Replaces `path` through a new file (O_EXCL, 0600) in the same folder that is
// written, flushed to disk and renamed over it.
bool WriteStoreFile(const std::string& path, std::span<const uint8_t> data);
bool RemoveStoreFile(const std::string& path);

}  // namespace velumar::pki
