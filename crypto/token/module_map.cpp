/*
 * Turns a library or provider name into one file path. The map text is parsed into lists of
 * libraries, providers and folders; a resolver then asks the map first, the registered-module
 * callback second and, for libraries, tries file names in the search folders last. Lookups return
 * on their first hit, so the order of entries and folders decides which file wins. Nothing is
 * cached here: LoadModuleMap reads the file again on each call, and the caller's map must outlive
 * the ResolveSources that points to it.
 */
#include "crypto/token/module_map.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/builtin_settings.h"
#include "platform/fs/files.h"

namespace velumar::crypto::token {
namespace {

constexpr size_t kMaxMapBytes = 256 << 10;

// Dropping '\r' lets a map with CRLF line ends parse like one with plain LF. The result is a view
// into the caller's text, not a copy.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Changes ASCII letters only ('A' is 65, 65 + 32 is 'a'), so the bytes of UTF-8 names stay as they
// are whatever the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder or a dangling
// link does not.
bool RegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name's folder part with '/' separators and its file name.
void SplitName(std::string_view name, std::string& folder, std::string& file) {
  std::string n(name);
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  size_t slash = n.find_last_of('/');
  if (slash == std::string::npos) {
    folder.clear();
    file = n;
  } else {
    // The folder keeps its last '/', so it fits directly between a search root and a file name:
    // "A\B\x.dll" gives "A/B/" and "x.dll".
    folder = n.substr(0, slash + 1);
    while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    file = n.substr(slash + 1);
  }
}

// With duplicate names the first entry in the map wins.
std::optional<std::string> FindInMap(const std::vector<MapEntry>& entries, std::string_view name) {
  for (const MapEntry& e : entries) {
    if (SameNoCase(e.name, name)) return e.path;
  }
  return std::nullopt;
}

}  // namespace

ModuleMap ParseModuleMap(std::string_view text) {
  ModuleMap map;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' takes all the remaining text, so the loop ends in either case.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNo;
    // The cut is made at the first '#' anywhere in the line, so neither a name nor a path can
    // contain one.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    auto problem = [&](const char* why) {
      map.problems.push_back("line " + std::to_string(lineNo) + ": " + why);
    };
    size_t space = line.find_first_of(" \t");
    std::string_view keyword = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : Trim(line.substr(space));
    if (SameNoCase(keyword, "folder")) {
      if (rest.empty() || rest.front() != '/') {
        problem("a folder must be an absolute path");
        continue;
      }
      map.folders.emplace_back(rest);
      continue;
    }
    bool library = SameNoCase(keyword, "library");
    if (!library && !SameNoCase(keyword, "provider")) {
      problem("unknown keyword");
      continue;
    }
    // Splitting at the first '=' leaves later ones in the path: "a.dll = /opt/x=1/a.so" gives
    // "/opt/x=1/a.so".
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      problem("no '='");
      continue;
    }
    std::string_view name = Trim(rest.substr(0, equals));
    std::string_view path = Trim(rest.substr(equals + 1));
    if (name.empty() || path.empty() || path.front() != '/') {
      problem("a name and an absolute path are needed");
      continue;
    }
    (library ? map.libraries : map.providers).push_back({std::string(name), std::string(path)});
  }
  return map;
}

std::string ModuleMapPath() {
  const char* env = std::getenv("VELUMAR_TOKEN_MODULES");
  // A variable that is set but empty counts as unset.
  return env != nullptr && *env != '\0' ? env : "/etc/velumar/token-modules";
}

ModuleMap LoadModuleMap() {
  std::optional<std::vector<uint8_t>> bytes = fs::ReadRegularFile(ModuleMapPath(), kMaxMapBytes);
  if (!bytes) return {};
  return ParseModuleMap(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::vector<std::string> DefaultSearchFolders() {
  std::vector<std::string> folders;
  if (!settings::Builtin().tokenModuleFolder.empty())
    folders.push_back(settings::Builtin().tokenModuleFolder);
#ifdef VELUMAR_MULTIARCH
  folders.push_back(std::string("/usr/lib/") + VELUMAR_MULTIARCH + "/pkcs11");
#endif
  return folders;
}

std::optional<std::string> ResolveLibrary(std::string_view name, const ResolveSources& sources) {
  if (name.empty()) return std::nullopt;
  auto exists = [&](const std::string& p) {
    return sources.exists ? sources.exists(p) : RegularFile(p);
  };
  if (name.front() == '/') {
    std::string path(name);
    return exists(path) ? std::optional<std::string>(path) : std::nullopt;
  }
  if (sources.map) {
    // A path from the map or the callback is returned without asking exists; the file test covers
    // absolute names and search candidates.
    if (auto path = FindInMap(sources.map->libraries, name)) return path;
  }
  if (sources.registered) {
    if (auto path = sources.registered(std::string(name))) return path;
  }
  std::string folder, file;
  SplitName(name, folder, file);
  std::string base = file;
  if (base.size() > 4 && SameNoCase(std::string_view(base).substr(base.size() - 4), ".dll"))
    base.resize(base.size() - 4);
  if (base.empty()) return std::nullopt;
  std::vector<std::string> bases = {base};
  // "JITP11V211.DLL" gives the bases "JITP11V211" and "jitp11v211"; a base already in lower case
  // is not tried twice.
  if (Lower(base) != base) bases.push_back(Lower(base));
  std::vector<std::string> folders;
  if (sources.map) folders = sources.map->folders;
  folders.insert(folders.end(), sources.folders.begin(), sources.folders.end());
  for (const std::string& dir : folders) {
    std::string root = dir;
    if (!root.empty() && root.back() != '/') root += '/';
    for (const std::string& sub : {folder, Lower(folder)}) {
      for (const std::string& b : bases) {
        for (const std::string& candidate :
             {root + sub + "lib" + b + ".so", root + sub + b + ".so"}) {
          if (exists(candidate)) return candidate;
        }
      }
      // Without a folder part, the lower-cased pass would repeat the same candidates.
      if (folder.empty()) break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ResolveProvider(std::string_view name, const ResolveSources& sources) {
  if (name.empty()) return std::nullopt;
  if (sources.map) {
    if (auto path = FindInMap(sources.map->providers, name)) return path;
  }
  // Providers have no folder search, so the callback's answer is final.
  if (sources.registered) return sources.registered(std::string(name));
  return std::nullopt;
}

}  // namespace velumar::crypto::token
