// The control's files on Linux: a per-user temporary folder (0700, owner
// checked), exclusive creation with mode 0600, and deletion confined to the
// allowed folders without following symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/fs/files.h"

namespace velumar::fs {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::vector<std::string>& AllowedList() {
  static std::vector<std::string> folders;
  return folders;
}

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

// realpath of a folder, with a trailing "/".
std::optional<std::string> RealFolder(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  std::string r(buf);
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

void SplitPath(const std::string& path, std::string& folder, std::string& leaf) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    leaf = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    leaf = path.substr(slash + 1);
  }
}

uint32_t RandomNumber() {
  static std::mt19937 rng(std::random_device{}());
  return static_cast<uint32_t>(rng());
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

// Creates `path` exclusively with mode 0600; -1 when it exists or fails.
int CreateExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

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

void SetAllowedFolders(std::vector<std::string> folders) { AllowedList() = std::move(folders); }

std::vector<std::string> AllowedFolders() {
  std::vector<std::string> all;
  if (auto tmp = TemporaryFolder()) all.push_back(*tmp);
  for (const auto& f : AllowedList()) all.push_back(f);
  return all;
}

std::optional<std::string> CreateTempFile() {
  auto folder = TemporaryFolder();
  if (!folder) return std::nullopt;
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "~kv%04X.tmp", RandomNumber() & 0xFFFF);
    std::string path = *folder + name;
    Fd fd(CreateExclusive(path));
    if (fd.ok()) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Creates "<temporary folder><random number>.<extension>" exclusively, drawing
// again while the name is taken; the descriptor stays open in `fd`.
std::optional<std::string> CreateNumberedTemp(const std::string& extension, int& fd) {
  auto folder = TemporaryFolder();
  if (!folder) return std::nullopt;
  std::string ext = extension.empty() ? "tmp" : extension;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = *folder + std::to_string(RandomNumber() % 1000000000U) + "." + ext;
    fd = CreateExclusive(path);
    if (fd >= 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteNewTempFile(const std::string& extension,
                                            std::span<const uint8_t> data) {
  int raw = -1;
  auto path = CreateNumberedTemp(extension, raw);
  Fd fd(raw);
  if (!path) return std::nullopt;
  if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return path;
}

bool WriteNewFile(const std::string& utf8Path, std::span<const uint8_t> data) {
  Fd fd(CreateExclusive(utf8Path));
  if (!fd.ok()) return false;
  if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
    ::unlink(utf8Path.c_str());
    return false;
  }
  return true;
}

bool IsInAllowedFolder(const std::string& utf8Path) {
  std::string folder, leaf;
  SplitPath(utf8Path, folder, leaf);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  auto real = RealFolder(folder);
  if (!real) return false;
  for (const auto& allowed : AllowedFolders()) {
    auto realAllowed = RealFolder(allowed);
    if (realAllowed && real->compare(0, realAllowed->size(), *realAllowed) == 0) return true;
  }
  return false;
}

namespace {

// The folder of a path inside an allowed folder, opened without following a
// link, and the path's last component; an invalid descriptor elsewhere.
int OpenAllowedParent(const std::string& utf8Path, std::string& leaf) {
  if (!IsInAllowedFolder(utf8Path)) return -1;
  std::string folder;
  SplitPath(utf8Path, folder, leaf);
  auto real = RealFolder(folder);
  if (!real) return -1;
  return ::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool ReplaceFileInAllowedFolder(const std::string& utf8Path, std::span<const uint8_t> data) {
  std::string leaf;
  Fd dir(OpenAllowedParent(utf8Path, leaf));
  if (!dir.ok()) return false;
  struct stat st {};
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + leaf + "." + std::to_string(RandomNumber()) + ".tmp";
    Fd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 ||
        ::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return false;
    }
    return true;
  }
  return false;
}

bool DeleteFileInAllowedFolder(const std::string& utf8Path) {
  std::string leaf;
  Fd dir(OpenAllowedParent(utf8Path, leaf));
  if (!dir.ok()) return false;
  struct stat st {};
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;  // never a link, folder or device
  return ::unlinkat(dir.get(), leaf.c_str(), 0) == 0;
}

bool DeleteOwnFile(const std::string& utf8Path) {
  struct stat st {};
  if (lstat(utf8Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(utf8Path.c_str()) == 0;
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& utf8Path, size_t maxBytes) {
  // Page script may name any path. Anything but a regular file is never
  // opened (opening a FIFO waits for a writer, opening a device may act), and
  // a file swapped for one in between opens without waiting and is refused
  // by the check below.
  struct stat before {};
  if (::stat(utf8Path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  Fd fd(::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a read error is no content, never a cut one
    if (n == 0) break;               // the file became shorter: what is there now
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

}  // namespace velumar::fs
