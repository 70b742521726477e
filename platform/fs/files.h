// Files the control creates, reads or deletes on behalf of page script. Paths
// inside the system are ANSI; they are converted to UTF-8 here. Every file the
// control writes lies inside an allowed folder (the user's temporary folder
// and the folders a deployment lists) and is created exclusively with mode 0600.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velumar::fs {

// The user's temporary folder: $XDG_RUNTIME_DIR/velumar, else
// $TMPDIR/velumar-UID, else /tmp/velumar-UID; created with mode 0700 and
// accepted only when it is a directory owned by the user and not a link.
// Returns the UTF-8 path with a trailing "/", or nothing when unusable.
std::optional<std::string> TemporaryFolder();

// Folders besides the temporary one in which page script may write or
// delete files (a deployment setting; none by default). UTF-8 paths.
void SetAllowedFolders(std::vector<std::string> folders);
std::vector<std::string> AllowedFolders();

// "~kv" + 4 hexadecimal digits + ".tmp" in the temporary folder, created empty
// with O_EXCL and mode 0600. Returns the UTF-8 path, or nothing.
std::optional<std::string> CreateTempFile();

// A new file "<temporary folder><pseudo-random number>.<extension>" (".tmp"
// without one), the number drawn again until the name is free, created with
// O_EXCL and mode 0600 and holding `data`; nothing is left behind when it
// cannot be written whole.
std::optional<std::string> WriteNewTempFile(const std::string& extension,
                                            std::span<const uint8_t> data);

// Writes `data` to a new file with O_EXCL and mode 0600; false (and nothing
// left behind) when it cannot be written whole.
bool WriteNewFile(const std::string& utf8Path, std::span<const uint8_t> data);

// Replaces the file at `utf8Path` (inside an allowed folder) through a
// temporary file in the same folder that is renamed over it.
bool ReplaceFileInAllowedFolder(const std::string& utf8Path, std::span<const uint8_t> data);

// Deletes a regular file only when its folder (resolved with realpath) is an
// allowed folder; a symbolic link as the last component is not followed.
bool DeleteFileInAllowedFolder(const std::string& utf8Path);

// Deletes a file the control created itself (a temporary PFX file).
bool DeleteOwnFile(const std::string& utf8Path);

// Reads a regular file of at most maxBytes; nothing when missing, not regular
// or larger.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& utf8Path, size_t maxBytes);

// True when the path resolves into an allowed folder.
bool IsInAllowedFolder(const std::string& utf8Path);

}  // namespace velumar::fs
