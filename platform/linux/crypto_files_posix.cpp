/*
 * Prepares per-user folders and lists, reads, replaces and removes whole files. UserDataFolder
 * settles a path and has EnsurePrivateFolder create and check it; the file functions take any path
 * and do not repeat that folder check. Failure comes back as false, nothing or an empty list,
 * without a reason.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/crypto_files.h"
#include "platform/linux/unique_fd.h"

namespace velumar::pki {
namespace {

using Fd = UniqueFd;

// A directory of the user, not a link, into which no one else may write
// (others could plant certificates or sidecars naming the user's key
// containers, or swap the files).
bool IsOwnDirectory(const std::string& path) {
  // lstat looks at a link itself, so a link to a directory fails S_ISDIR. Mode 0755 passes; 0775
  // fails on the group's write bit.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 022) == 0;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// Missing parents are created first, by recursion. A parent that already exists need not be the
// user's own; the folder asked for must pass IsOwnDirectory, whether it was just made or found.
bool EnsurePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  struct stat st {};
  if (lstat(trimmed.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    size_t slash = trimmed.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string parent = trimmed.substr(0, slash);
      struct stat pst {};
      if (stat(parent.c_str(), &pst) != 0 && !EnsurePrivateFolder(parent)) return false;
    }
    if (mkdir(trimmed.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsOwnDirectory(trimmed);
}

std::optional<std::string> UserDataFolder(const std::string& sub) {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/.local/share";
  }
  std::string folder = base + "/velumar/" + sub;
  // Both levels are named because a parent that already exists is not checked by the second call.
  if (!EnsurePrivateFolder(base + "/velumar") || !EnsurePrivateFolder(folder)) return std::nullopt;
  return folder + "/";
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The length test drops a name that is only the suffix and keeps the subtraction below from
    // wrapping.
    if (name.empty() || name[0] == '.' || name.size() <= suffix.size()) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string full = folder;
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<uint8_t>> ReadStoreFile(const std::string& path, size_t maxBytes,
                                                  bool ownerOnly) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and testing the open descriptor means the
  // file checked is the file read.
  Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (ownerOnly && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file here means the file shrank after fstat, so no partial data is returned.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return data;
}

bool WriteStoreFile(const std::string& path, std::span<const uint8_t> data) {
  std::random_device rd;
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    // The temporary file sits beside the target because rename works only within one file system;
    // readers see the old content or the new, not a part.
    temp = path + ".new" + std::to_string(rd() % 1000000);
    raw = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  bool ok = true;
  {
    Fd fd(raw);
    size_t done = 0;
    while (ok && done < data.size()) {
      ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
    // Data must reach the disk before the rename, or a crash could leave the name on an incomplete
    // file.
    ok = ok && fsync(fd.get()) == 0;
  }
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last through a crash; failure is ignored as the
  // file is already in place.
  Fd dir(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
  return true;
}

bool RemoveStoreFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace velumar::pki
