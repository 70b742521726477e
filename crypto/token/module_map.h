// Where the token code finds its libraries. Every library or provider name
// the detection table, the configuration ("<PK11>", "<HKDRV>") or a caller
// names is resolved to one absolute path, in this order:
//   1. the token module map ($VELUMAR_TOKEN_MODULES, else
//      /etc/velumar/token-modules), lines
//        library NAME = PATH     a library name's file
//        provider NAME = PATH    the PKCS#11 module of an installed provider
//        folder DIR              a folder searched in step 3
//      ('#' starts a comment; names compare without case);
//   2. p11-kit's registered modules whose "x-velumar-name" is the name;
//   3. "lib<base>.so" or "<base>.so" in the map's folders, the deployment
//      folder and /usr/lib/<multiarch>/pkcs11, where base is the name without
//      ".dll", as written and lower-cased.
// A name with a folder ("WatchData\CFCA usbkey CSP v1.0\wdpkcs.dll") keeps
// it below each search folder; a "<PK11>" name may be an absolute path.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::crypto::token {

struct MapEntry {
  std::string name;
  std::string path;
};

struct ModuleMap {
  std::vector<MapEntry> libraries;
  std::vector<MapEntry> providers;
  std::vector<std::string> folders;
  // Lines that were not understood, with their numbers (for the tools).
  std::vector<std::string> problems;
};

// Parses the map's text; unknown or malformed lines are skipped (and listed
// in `problems`). Relative paths are refused.
ModuleMap ParseModuleMap(std::string_view text);
// Reads the map of this process; an absent or unreadable file is an empty map.
ModuleMap LoadModuleMap();
// The map's file name ($VELUMAR_TOKEN_MODULES, else /etc/velumar/token-modules).
std::string ModuleMapPath();

struct ResolveSources {
  const ModuleMap* map = nullptr;
  // p11-kit's registered modules by name (asked for only when steps 1 fail).
  std::function<std::optional<std::string>(const std::string&)> registered;
  // The folders of step 3 after the map's.
  std::vector<std::string> folders;
  // Whether a file exists and is a regular file (tests replace it).
  std::function<bool(const std::string&)> exists;
};

// The absolute path of a library name; nothing when no step finds it.
std::optional<std::string> ResolveLibrary(std::string_view name, const ResolveSources& sources);
// The module of a provider name through the map's "provider" lines or p11-kit.
std::optional<std::string> ResolveProvider(std::string_view name, const ResolveSources& sources);

// The folders of step 3 after the map's: the deployment folder, then
// /usr/lib/<multiarch>/pkcs11.
std::vector<std::string> DefaultSearchFolders();

}  // namespace velumar::crypto::token
