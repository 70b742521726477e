// Files the control creates, reads or deletes on behalf of page script. Paths
// inside the system are ANSI; they are converted to UTF-8 here. Every file the
// control writes lies inside an allowed folder (the user's temporary folder
// and the folders a deployment lists) and is created exclusively with mode 0600.
//
// A path page script names is resolved beneath the allowed folder it lies in:
// the folder is opened first, the rest of the path is opened relative to that
// descriptor without following any symbolic link and without leaving it, and
// the file is created, replaced, read or deleted relative to the descriptor
// that gives. A folder swapped for a link while that happens is refused, never
// followed.
#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velumar::fs {

// The file state of one process: the folders page script may reach, how paths
// are resolved beneath them and the generator of temporary names. The
// process state owns one and hands it to the functions below.
class FileContext {
 public:
  // Folders from the deployment's settings, names drawn from a random seed.
  FileContext();

  // Folders besides the temporary one in which page script may write or delete
  // files (none by default). UTF-8 paths; links in them are followed.
  void SetAllowedFolders(std::vector<std::string> folders) { allowed_ = std::move(folders); }
  const std::vector<std::string>& allowedFolders() const { return allowed_; }
  // Folders from which page script may have files read besides the allowed
  // folders and the user's data folder (none by default).
  void SetReadFolders(std::vector<std::string> folders) { readable_ = std::move(folders); }
  const std::vector<std::string>& readFolders() const { return readable_; }

  // Paths are resolved with openat2 where the kernel offers it, else one
  // component at a time; `walk` forces the second way.
  void SetResolveByWalk(bool walk) { walk_ = walk; }
  bool resolveByWalk() const { return walk_; }
  // Called when openat2 is refused (old kernel, seccomp filter).
  void NoteOpenat2Unavailable() { walk_ = true; }

  uint32_t NextRandom() { return static_cast<uint32_t>(rng_()); }

  // True once stale temporary names have been swept from the temporary
  // folder; the first use of the folder sweeps.
  bool temporaryFolderSwept = false;

 private:
  std::vector<std::string> allowed_;
  std::vector<std::string> readable_;
  bool walk_ = false;
  std::mt19937 rng_;
};

// The user's temporary folder: $XDG_RUNTIME_DIR/velumar, else
// $TMPDIR/velumar-UID, else /tmp/velumar-UID; created with mode 0700 and
// accepted only when it is a directory owned by the user and not a link.
// Returns the UTF-8 path with a trailing "/", or nothing when unusable.
std::optional<std::string> TemporaryFolder();

// The user's data folder $XDG_DATA_HOME/velumar (else ~/.local/share/velumar),
// with a trailing "/"; not created here. Nothing without a usable base.
std::optional<std::string> UserDataFolder();

// "~kv" + 4 hexadecimal digits + ".tmp" in the temporary folder, created empty
// with O_EXCL and mode 0600. Returns the UTF-8 path, or nothing when every one
// of the 65536 names is taken (found out with one pass over the folder). The
// first use removes files of that pattern older than a day.
std::optional<std::string> CreateTempFile(FileContext& context);

// A new file in the temporary folder named by a pseudo-random decimal number,
// "." and `extension` (drawn again while the name is taken), created with
// O_EXCL and mode 0600 and holding `data`. Returns its UTF-8 path; nothing
// when it could not be written (a partly written file is removed).
std::optional<std::string> WriteNewTempFile(FileContext& context, const std::string& extension,
                                            std::span<const uint8_t> data);

// Replaces the file at `utf8Path` (inside an allowed folder) through a
// temporary file in the same folder that is renamed over it. False for a path
// outside, through a link, or naming anything but a regular file or nothing.
bool ReplaceFileInAllowedFolder(FileContext& context, const std::string& utf8Path,
                                std::span<const uint8_t> data);

// Deletes a regular file inside an allowed folder; a symbolic link anywhere
// beneath the folder is not followed.
bool DeleteFileInAllowedFolder(FileContext& context, const std::string& utf8Path);

// A file page script names for reading: only a regular file of at most
// maxBytes inside an allowed folder, the user's data folder or a read folder,
// reached without a link. Anything else (missing, elsewhere, unreadable, not
// regular, larger) is the same nothing, so page script learns nothing of
// files it may not read.
std::optional<std::vector<uint8_t>> ReadPageNamedFile(FileContext& context,
                                                      const std::string& utf8Path, size_t maxBytes);

// Reads a regular file of at most maxBytes wherever it is (a file the user
// picked); nothing when missing, not regular or larger.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& utf8Path, size_t maxBytes);

}  // namespace velumar::fs
