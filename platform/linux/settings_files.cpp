// Registry values and profile files as files of the user's settings folder.
//
// A profile file has Windows profile syntax (profile_text.h). The registry is
// one such file, "registry.ini", whose sections are "HKCU\key path" or
// "HKCR\key path" and whose values are the stored bytes in hexadecimal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/linux/profile_text.h"
#include "platform/linux/unique_fd.h"
#include "platform/settings_store.h"

namespace velumar::settings {
namespace {

// Keeps settings as text files in one folder of the user, and reads installation files. The
// store's public methods all go through Read and Write; registry values take the same path, with
// hive and key path as the section and the bytes in hexadecimal. Write holds a lock on the folder
// while it reads the file, changes one entry in memory and swaps in a whole new file. Readers take
// no lock, as the swap shows them either the old file or the new one. ParseLine is the one place
// that decides what a line is, for searching and for changing alike.
constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;
constexpr const char* kRegistryFile = "registry.ini";

using Fd = UniqueFd;

// The carriage return counts as blank, so files with Windows line ends parse the same way.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  // The length 3 is given because the view would otherwise end at the NUL it has to contain.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A file name inside the folder: no separators, no parent references.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Missing and Failed are kept apart for Write, which starts a new file for the first and gives up
// on the second.
enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  // A symbolic link as the last part of the path is not followed; the open fails and counts as
  // Failed.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.get() < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st {};
  // Asks about the open descriptor and not the path, so the file tested is the file read.
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::Failed;
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return ReadStatus::Failed;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(f.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, because the file may have grown since fstat.
    if (out.size() > maxBytes) return ReadStatus::Failed;
  }
  return ReadStatus::Ok;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaces `path` by a file holding `data`: a temporary file in the same
// folder (O_EXCL, 0600), fsync, rename over the old one, fsync of the folder.
bool ReplaceFile(const std::string& folder, const std::string& path, std::string_view data) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    // Gives names such as "registry.ini.0a1b2c3d.tmp"; a name already taken leads to another try,
    // up to 16.
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    std::string temp = path + suffix + ".tmp";
    int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok;
    {
      Fd f(raw);
      // The data must be on disk before the rename, or a power failure could leave the final name
      // on an incomplete file.
      ok = WriteAll(f.get(), data) && ::fsync(f.get()) == 0;
    }
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
      ::unlink(temp.c_str());
      return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable. The new file is in place already, so a failure here is not
    // reported.
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
  }
  return false;
}

// Creates the folder and its missing parents; the last one with mode 0700.
bool EnsureFolder(const std::string& folder) {
  if (folder.empty()) return false;
  // Starts at 1 to skip the leading slash: "/home/u/.config" makes "/home", "/home/u" and
  // "/home/u/.config".
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    bool last = pos == folder.size();
    // EEXIST also comes for something that is no folder; the lstat below settles that for the last
    // part.
    if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // lstat does not follow a link, so a link in the folder's place is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  // The folder is the user's alone, even when something else created it.
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// One line of a profile file: a section header, a key line or anything else.
struct ProfileLine {
  enum class Kind { Section, Key, Other } kind = Kind::Other;
  // Both views point into the text that was parsed and are valid only as long as it is.
  std::string_view name;   // section or key name
  std::string_view value;  // key lines
};

ProfileLine ParseLine(std::string_view raw) {
  ProfileLine line;
  std::string_view t = Trim(raw);
  if (!t.empty() && t.front() == '[') {
    // The name ends at the first "]" and the rest of the line is ignored. Without a "]" the line
    // is of kind Other, even if it holds a "=".
    size_t close = t.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = ProfileLine::Kind::Section;
    line.name = Trim(t.substr(1, close - 1));
    return line;
  }
  // Split at the first "=", so a value may hold more of them: "Name = a=b" gives "Name" and "a=b".
  size_t eq = t.find('=');
  if (eq == std::string_view::npos || eq == 0) return line;
  line.kind = ProfileLine::Kind::Key;
  line.name = Trim(t.substr(0, eq));
  line.value = Trim(t.substr(eq + 1));
  return line;
}

// A final line break adds no empty line: "a\nb\n" gives two lines. The views point into `text`,
// and carriage returns stay in them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  // Key lines ahead of the first header belong to no section and never match.
  bool inSection = false;
  for (std::string_view raw : SplitLines(text)) {
    ProfileLine line = ParseLine(raw);
    if (line.kind == ProfileLine::Kind::Section) {
      inSection = SameNoCase(line.name, section);
    } else if (line.kind == ProfileLine::Kind::Key && inSection && SameNoCase(line.name, key)) {
      return std::string(line.value);
    }
  }
  return std::nullopt;
}

// The text with one key set: replaced in place in the first matching section,
// else added after that section's last key line, else a new section at the end.
std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
  std::vector<std::string_view> lines = SplitLines(text);
  std::string keyLine = std::string(key) + "=" + std::string(value);
  // The line count serves as "not found" for all three positions; for insertAt it can also mean
  // the end of the text.
  size_t sectionAt = lines.size();
  size_t insertAt = lines.size();
  size_t replaceAt = lines.size();
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    ProfileLine line = ParseLine(lines[i]);
    if (line.kind == ProfileLine::Kind::Section) {
      if (inSection) break;  // the first matching section ends here
      if (SameNoCase(line.name, section)) {
        inSection = true;
        sectionAt = i;
        // A section without keys gets its first one right below the header.
        insertAt = i + 1;
      }
    } else if (inSection && line.kind == ProfileLine::Kind::Key) {
      if (SameNoCase(line.name, key)) {
        replaceAt = i;
        break;
      }
      // Keeps new keys above blank lines that close the section: in "[A]", "x=1", "", "[B]" a new
      // key of A goes in at 2, before the blank line.
      insertAt = i + 1;
    }
  }
  std::string out;
  out.reserve(text.size() + keyLine.size() + section.size() + 8);
  // Ends each line with a line break, so a last line that had none gains one.
  auto emit = [&out](std::string_view l) {
    out.append(l);
    out.push_back('\n');
  };
  if (sectionAt == lines.size()) {
    for (std::string_view l : lines) emit(l);
    emit("[" + std::string(section) + "]");
    emit(keyLine);
    return out;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == replaceAt) {
      emit(keyLine);
      continue;
    }
    if (replaceAt == lines.size() && i == insertAt) emit(keyLine);
    emit(lines[i]);
  }
  // An insertion point behind the last line is never reached by the loop.
  if (replaceAt == lines.size() && insertAt == lines.size()) emit(keyLine);
  return out;
}

// CurrentUser with "Software\App" gives "HKCU\Software\App"; every other hive gets the HKCR
// prefix.
std::string RegistrySection(Hive hive, std::string_view keyPath) {
  return std::string(hive == Hive::CurrentUser ? "HKCU\\" : "HKCR\\") + std::string(keyPath);
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be negative and would then give a negative index. Byte 0xAF gives 10 and
    // 15, hence "af".
    auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text gives an empty string and not nothing, so a stored value of no bytes differs from a
// missing one.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

class FolderSettingsStore final : public SettingsStore {
 public:
  // Trailing slashes go because lstat in EnsureFolder would follow a link whose path ends in one.
  // A lone "/" stays.
  explicit FolderSettingsStore(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  }

  std::optional<std::string> ReadRegistryValue(Hive hive, std::string_view keyPath,
                                               std::string_view name) override {
    auto hex = Read(kRegistryFile, RegistrySection(hive, keyPath), name);
    if (!hex) return std::nullopt;
    // Text that is not valid hexadecimal reads like a missing value.
    return RegistryValueBytes(*hex);
  }

  bool WriteRegistryValue(Hive hive, std::string_view keyPath, std::string_view name,
                          std::string_view bytes) override {
    // The value name becomes a key, so Write refuses a blank name or one holding "=".
    return Write(kRegistryFile, RegistrySection(hive, keyPath), name, RegistryValueText(bytes));
  }

  std::optional<std::string> ReadProfileString(std::string_view file, std::string_view section,
                                               std::string_view key) override {
    return Read(file, section, key);
  }

  bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view value) override {
    return Write(file, section, key, value);
  }

 private:
  std::optional<std::string> Read(std::string_view file, std::string_view section,
                                  std::string_view key) {
    // The folder is empty when UserSettingsFolder found none; reads then find nothing, and
    // EnsureFolder makes writes fail.
    if (folder_.empty() || !IsPlainFileName(file)) return std::nullopt;
    std::string text;
    if (ReadWholeFile(folder_ + "/" + std::string(file), kMaxSettingsFileBytes, text) !=
        ReadStatus::Ok) {
      return std::nullopt;
    }
    return FindProfileValue(text, section, key);
  }

  bool Write(std::string_view file, std::string_view section, std::string_view key,
             std::string_view value) {
    // Tested first, so a refused entry creates neither folder nor lock file.
    if (!IsPlainFileName(file) || !IsWritableProfileEntry(section, key, value)) return false;
    if (!EnsureFolder(folder_)) return false;
    // Writers of the same folder take turns, so none loses another's key.
    Fd lock(::open((folder_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return false;
    // The lock is on a file of its own because ReplaceFile puts a new file under the settings
    // file's name, and a lock on the old one would not hold back the next writer. It lasts until
    // `lock` is closed on return, after the replacement.
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    std::string path = folder_ + "/" + std::string(file);
    std::string text;
    // A file that exists but cannot be read is not replaced: its keys would be lost.
    if (ReadWholeFile(path, kMaxSettingsFileBytes, text) == ReadStatus::Failed) return false;
    // For a missing file `text` is empty, and the result is just the section and its key.
    std::string updated = SetProfileValue(text, section, key, value);
    // The same limit as for reading, so no file is written that later reads would refuse.
    if (updated.size() > kMaxSettingsFileBytes) return false;
    return ReplaceFile(folder_, path, updated);
  }

  std::string folder_;
};

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  return FindValue(text, section, key);
}

// Line breaks are looked for before trimming, so a key that merely ends in one is refused. An
// empty value is allowed.
bool IsWritableProfileEntry(std::string_view section, std::string_view key,
                            std::string_view value) {
  std::string_view name = Trim(key);
  if (Trim(section).empty() || name.empty()) return false;
  // A key line that begins with "[" and holds a "]" would read as a section.
  return !HasLineBreakOrNul(section) && section.find(']') == std::string_view::npos &&
         !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
         name.front() != '[' && !HasLineBreakOrNul(value);
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  // ParseLine trims as well, so trimming here makes the stored entry equal to what is read back.
  // The entry must have passed IsWritableProfileEntry; this is not tested again.
  return SetValue(text, Trim(section), Trim(key), Trim(value));
}

std::string RegistryValueText(std::string_view bytes) { return ToHex(bytes); }
std::optional<std::string> RegistryValueBytes(std::string_view text) { return FromHex(text); }

std::unique_ptr<SettingsStore> MakeFolderSettingsStore(std::string folder) {
  return std::make_unique<FolderSettingsStore>(std::move(folder));
}

// Relative paths in either variable are ignored. With only HOME set to "/home/u" the result is
// "/home/u/.config/velumar"; with neither usable it is empty.
std::string UserSettingsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velumar";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/velumar";
  return {};
}

std::unique_ptr<SettingsStore> OpenUserSettingsStore() {
  return MakeFolderSettingsStore(UserSettingsFolder());
}

// Unlike ReadWholeFile it follows symbolic links and reports a file over the limit as TooLarge.
// `bytes` is empty unless the status is Ok.
FileContents ReadInstallationFile(const std::string& utf8Path, size_t maxBytes) {
  FileContents result;
  Fd f(::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) {
    result.status = errno == ENOENT ? FileStatus::Missing : FileStatus::Unreadable;
    return result;
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.status = FileStatus::Unreadable;
    return result;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    result.status = FileStatus::TooLarge;
    return result;
  }
  uint8_t buffer[8192];
  for (;;) {
    ssize_t n = ::read(f.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.bytes.clear();
      result.status = FileStatus::Unreadable;
      return result;
    }
    if (n == 0) break;
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    // Catches a file that grew after its size was taken, and drops what was read so far.
    if (result.bytes.size() > maxBytes) {
      result.bytes.clear();
      result.status = FileStatus::TooLarge;
      return result;
    }
  }
  result.status = FileStatus::Ok;
  return result;
}

std::optional<std::string> RunningExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminator, so the string is built from the returned length. Linux adds "
  // (deleted)" to the path when the running file has been removed.
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace velumar::settings
