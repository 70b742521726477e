// The control's files on Linux: a per-user temporary folder (0700, owner
// checked), exclusive creation with mode 0600, and page-named paths resolved
// beneath an opened allowed folder with openat2 (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS), or one component at a time with O_NOFOLLOW where the
// kernel refuses openat2.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/builtin_settings.h"
#include "platform/fs/files.h"
#include "platform/linux/unique_fd.h"

namespace velumar::fs {
namespace {

using Fd = UniqueFd;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A folder that exists, is a real directory owned by us and not writable by others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateFolder(path)) return std::nullopt;
  return path;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool WriteAll(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads an open regular file of at most maxBytes whole.
std::optional<std::vector<uint8_t>> ReadOpenFile(int fd, size_t maxBytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a read error is no content, never a cut one
    if (n == 0) break;               // the file became shorter: what is there now
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

// ---- Paths beneath an allowed folder ----

// The components of an absolute path, without empty and "." ones; nothing
// when the path climbs with "..": a page-named path never needs to.
std::optional<std::vector<std::string>> Components(const std::string& absolute) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    std::string part = absolute.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

std::optional<std::string> Absolute(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return std::string(cwd) + "/" + path;
}

// The components of `path` after those of `root`, when it begins with them.
std::optional<std::vector<std::string>> Beneath(const std::vector<std::string>& path,
                                                const std::vector<std::string>& root) {
  if (path.size() <= root.size()) return std::nullopt;
  for (size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i]) return std::nullopt;
  }
  return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(root.size()),
                                  path.end());
}

int Openat2(int dir, const std::string& path, uint64_t flags) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename or mount raced the lookup; it is tried again a few times.
  long fd = -1;
  for (int attempt = 0; attempt < 32; ++attempt) {
    fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return static_cast<int>(fd);
}

// Opens the folders `parts` beneath `root` one at a time, never through a link.
Fd WalkFolders(int root, const std::vector<std::string>& parts) {
  Fd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& part : parts) {
    if (!current.ok()) break;
    Fd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_PATH and O_NOFOLLOW a link itself could open: only a directory goes on.
    struct stat st {};
    if (next.ok() && (fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))) next = Fd();
    current = std::move(next);
  }
  return current;
}

// The folder holding the last of `parts`, opened beneath `root`.
Fd OpenParentBeneath(FileContext& context, int root, const std::vector<std::string>& parts) {
  std::vector<std::string> folders(parts.begin(), parts.end() - 1);
  if (!context.resolveByWalk()) {
    std::string relative = ".";
    for (const std::string& f : folders) relative += "/" + f;
    Fd fd(Openat2(root, relative, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok() || (errno != ENOSYS && errno != EPERM)) return fd;
    context.NoteOpenat2Unavailable();
  }
  return WalkFolders(root, folders);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The folders page script may write in: the temporary folder (created here,
// before any path is resolved against it) and the deployment's.
std::vector<std::string> WriteRoots(const FileContext& context) {
  std::vector<std::string> roots;
  if (auto tmp = TemporaryFolder()) roots.push_back(*tmp);
  for (const auto& f : context.allowedFolders()) roots.push_back(WithSlash(f));
  return roots;
}

std::vector<std::string> ReadRoots(const FileContext& context) {
  std::vector<std::string> roots = WriteRoots(context);
  if (auto data = UserDataFolder()) roots.push_back(*data);
  for (const auto& f : context.readFolders()) roots.push_back(WithSlash(f));
  return roots;
}

// A page-named path resolved beneath one of `roots`: the opened folder that
// holds it and its last component.
struct Resolved {
  Fd folder;
  std::string leaf;
};

std::optional<Resolved> ResolveBeneath(FileContext& context, const std::vector<std::string>& roots,
                                       const std::string& utf8Path) {
  if (utf8Path.empty() || utf8Path.back() == '/') return std::nullopt;
  std::optional<std::string> absolute = Absolute(utf8Path);
  if (!absolute) return std::nullopt;
  std::optional<std::vector<std::string>> parts = Components(*absolute);
  if (!parts || parts->empty()) return std::nullopt;
  for (const std::string& root : roots) {
    Fd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.ok()) continue;
    // The folder as written and as the file system names it (its own links resolved).
    std::optional<std::vector<std::string>> rest;
    if (auto written = Components(root)) rest = Beneath(*parts, *written);
    if (!rest) {
      char real[PATH_MAX];
      if (realpath(root.c_str(), real) == nullptr) continue;
      if (auto named = Components(real)) rest = Beneath(*parts, *named);
    }
    if (!rest) continue;
    Fd parent = OpenParentBeneath(context, rootFd.get(), *rest);
    if (!parent.ok()) return std::nullopt;
    return Resolved{std::move(parent), rest->back()};
  }
  return std::nullopt;
}

// ---- Temporary names ----

constexpr const char* kTempPrefix = "~kv";
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kTempNames = 0x10000;
constexpr time_t kStaleTempSeconds = 24 * 60 * 60;

std::string TempName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%04X%s", kTempPrefix, number & 0xFFFF, kTempSuffix);
  return name;
}

// The number of a "~kvXXXX.tmp" name (upper-case digits), or nothing.
std::optional<uint32_t> TempNumber(const char* name) {
  if (std::strlen(name) != 11 || std::strncmp(name, kTempPrefix, 3) != 0 ||
      std::strcmp(name + 7, kTempSuffix) != 0)
    return std::nullopt;
  uint32_t n = 0;
  for (int i = 3; i < 7; ++i) {
    char c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    n = n * 16 + digit;
  }
  return n;
}

// Removes regular files of the temporary-name pattern last changed more than
// a day ago (left behind by pages that never deleted them).
void SweepStaleTempFiles(int folder) {
  Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.ok()) return;
  DirPtr dir(::fdopendir(listing.get()));
  if (!dir) return;
  listing.release();
  time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(dir.get())) {
    if (!TempNumber(e->d_name)) continue;
    struct stat st {};
    if (fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime > kStaleTempSeconds) ::unlinkat(folder, e->d_name, 0);
  }
}

// Which temporary names the folder holds, read in one pass.
std::bitset<kTempNames> TakenTempNames(int folder) {
  std::bitset<kTempNames> taken;
  Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.ok()) return taken.set();
  DirPtr dir(::fdopendir(listing.get()));
  if (!dir) return taken.set();
  listing.release();
  while (dirent* e = ::readdir(dir.get())) {
    if (auto n = TempNumber(e->d_name)) taken.set(*n);
  }
  return taken;
}

// 0: created; EEXIST: taken; another errno: the folder is unusable.
int CreateEmptyAt(int folder, const std::string& name) {
  Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd.ok() ? 0 : errno;
}

}  // namespace

FileContext::FileContext()
    : allowed_(settings::Builtin().pageWriteFolders),
      readable_(settings::Builtin().pageReadFolders),
      rng_(std::random_device{}()) {}

std::optional<std::string> TemporaryFolder() {
  std::string runtime = Env("XDG_RUNTIME_DIR");
  std::optional<std::string> folder;
  if (!runtime.empty() && IsPrivateFolder(runtime))
    folder = EnsurePrivateFolder(runtime + "/velumar");
  if (!folder) {
    std::string tmp = Env("TMPDIR");
    if (!tmp.empty()) folder = EnsurePrivateFolder(tmp + "/velumar-" + std::to_string(geteuid()));
  }
  if (!folder) folder = EnsurePrivateFolder("/tmp/velumar-" + std::to_string(geteuid()));
  if (!folder) return std::nullopt;
  return *folder + "/";
}

std::optional<std::string> UserDataFolder() {
  std::string base = Env("XDG_DATA_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = Env("HOME");
    if (home.empty() || home[0] != '/') return std::nullopt;
    base = home + "/.local/share";
  }
  return base + "/velumar/";
}

std::optional<std::string> CreateTempFile(FileContext& context) {
  auto folder = TemporaryFolder();
  if (!folder) return std::nullopt;
  Fd dir(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::nullopt;
  if (!context.temporaryFolderSwept) {
    SweepStaleTempFiles(dir.get());
    context.temporaryFolderSwept = true;
  }
  // A few random draws find a free name in all but a crowded folder ...
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TempName(context.NextRandom());
    int rc = CreateEmptyAt(dir.get(), name);
    if (rc == 0) return *folder + name;
    if (rc != EEXIST) return std::nullopt;
  }
  // ... and one pass over the folder tells the free ones in a crowded one.
  std::bitset<kTempNames> taken = TakenTempNames(dir.get());
  uint32_t start = context.NextRandom();
  for (size_t i = 0; i < kTempNames; ++i) {
    uint32_t number = static_cast<uint32_t>((start + i) % kTempNames);
    if (taken.test(number)) continue;
    std::string name = TempName(number);
    int rc = CreateEmptyAt(dir.get(), name);
    if (rc == 0) return *folder + name;
    if (rc != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> WriteNewTempFile(FileContext& context, const std::string& extension,
                                            std::span<const uint8_t> data) {
  if (extension.empty() || extension.find('/') != std::string::npos) return std::nullopt;
  auto folder = TemporaryFolder();
  if (!folder) return std::nullopt;
  Fd dir(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::to_string(context.NextRandom() % 100000) + "." + extension;
    Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    if (!WriteAll(fd.get(), data)) {
      ::unlinkat(dir.get(), name.c_str(), 0);
      return std::nullopt;
    }
    return *folder + name;
  }
  return std::nullopt;
}

bool ReplaceFileInAllowedFolder(FileContext& context, const std::string& utf8Path,
                                std::span<const uint8_t> data) {
  std::optional<Resolved> target = ResolveBeneath(context, WriteRoots(context), utf8Path);
  if (!target) return false;
  const int dir = target->folder.get();
  const std::string& leaf = target->leaf;
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + leaf + "." + std::to_string(context.NextRandom()) + ".tmp";
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return false;
    }
    // renameat replaces a link put in the file's place, never what it points at.
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 ||
        ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
      ::unlinkat(dir, temp.c_str(), 0);
      return false;
    }
    return true;
  }
  return false;
}

bool DeleteFileInAllowedFolder(FileContext& context, const std::string& utf8Path) {
  std::optional<Resolved> target = ResolveBeneath(context, WriteRoots(context), utf8Path);
  if (!target) return false;
  struct stat st {};
  if (fstatat(target->folder.get(), target->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISREG(st.st_mode)) return false;  // never a link, folder or device
  return ::unlinkat(target->folder.get(), target->leaf.c_str(), 0) == 0;
}

std::optional<std::vector<uint8_t>> ReadPageNamedFile(FileContext& context,
                                                      const std::string& utf8Path,
                                                      size_t maxBytes) {
  std::optional<Resolved> target = ResolveBeneath(context, ReadRoots(context), utf8Path);
  if (!target) return std::nullopt;
  // Only a regular file is opened (opening a FIFO waits for a writer, opening
  // a device may act); one swapped in between opens without waiting and is
  // refused when read.
  struct stat st {};
  if (fstatat(target->folder.get(), target->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  Fd fd(::openat(target->folder.get(), target->leaf.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  return ReadOpenFile(fd.get(), maxBytes);
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& utf8Path, size_t maxBytes) {
  struct stat before {};
  if (::stat(utf8Path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  Fd fd(::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  return ReadOpenFile(fd.get(), maxBytes);
}

}  // namespace velumar::fs
