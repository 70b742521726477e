// Where the control keeps its small persistent settings: registry values and
// profile ("ini") files, both per user. On Linux they are files in
// $XDG_CONFIG_HOME/velumar (or $HOME/.config/velumar), folder mode 0700; every
// write re-reads the file, changes one value and replaces the file atomically
// (temporary file created with O_EXCL and mode 0600, fsync, rename), so a crash
// never leaves a half-written file and values written by others are kept.
//
// Also the few facts about the running program that start-up needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::settings {

// Registry hives the control uses.
enum class Hive { CurrentUser, ClassesRoot };

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // A registry value's stored bytes (for a string value: the text and its
  // terminating NUL); nothing when the key or the value is missing or the
  // registry cannot be read. Key paths and value names compare without case.
  virtual std::optional<std::string> ReadRegistryValue(Hive hive, std::string_view keyPath,
                                                       std::string_view name) = 0;
  virtual bool WriteRegistryValue(Hive hive, std::string_view keyPath, std::string_view name,
                                  std::string_view bytes) = 0;

  // A profile file's value: sections and keys compare without case, the value
  // comes back byte for byte (blanks around it trimmed); nothing when the
  // file, the section or the key is missing.
  virtual std::optional<std::string> ReadProfileString(std::string_view file,
                                                       std::string_view section,
                                                       std::string_view key) = 0;
  // Sets one key, creating the file and the section when needed; other
  // sections, keys and unreadable lines are kept as they were.
  virtual bool WriteProfileString(std::string_view file, std::string_view section,
                                  std::string_view key, std::string_view value) = 0;
};

// The store over the files of a folder (UTF-8 path; created with mode 0700 on
// the first write).
std::unique_ptr<SettingsStore> MakeFolderSettingsStore(std::string folder);

// The per-user settings folder: $XDG_CONFIG_HOME/velumar, with $HOME/.config
// when XDG_CONFIG_HOME is unset or empty. Empty when neither is set.
std::string UserSettingsFolder();

// A store over the user's settings folder as the environment names it now.
// The store keeps nothing but the folder's name; every read and write goes to
// the files.
std::unique_ptr<SettingsStore> OpenUserSettingsStore();

// Reading an installation file (the deployment configuration).
enum class FileStatus { Ok, Missing, Unreadable, TooLarge };
struct FileContents {
  FileStatus status = FileStatus::Missing;
  std::vector<uint8_t> bytes;
};
FileContents ReadInstallationFile(const std::string& utf8Path, size_t maxBytes);

// The full path of the running program's executable (/proc/self/exe);
// nothing when it cannot be resolved.
std::optional<std::string> RunningExecutablePath();

}  // namespace velumar::settings
