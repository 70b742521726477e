// The token module map and the resolution of library and provider names.
#include <gtest/gtest.h>

#include <set>

#include "crypto/token/module_map.h"

namespace velumar::crypto::token {
namespace {

// Two tests cover the path from a deployment map's text to a module path. ParseModuleMap sorts
// lines into libraries, providers, folders and problems, and ResolveLibrary and ResolveProvider
// then look a name up in that map and in the other sources. The file system and the registered
// modules are replaced by a fixed set and a lambda, so the results don't depend on the machine.
TEST(ModuleMapTest, ParsesLinesAndListsWhatItRefuses) {
  ModuleMap map = ParseModuleMap(
      "# deployment map\n"
      "library cypkcs11.dll = /opt/ccit/libcypkcs11.so\n"
      "  PROVIDER  Velumar Test CSP = /usr/lib/softhsm/libsofthsm2.so  # comment\r\n"
      "folder /opt/vendor/pkcs11\n"
      "library relative.dll = lib/relative.so\n"
      "folder relative/dir\n"
      "module x = /y\n"
      "library noequals /z\n");
  ASSERT_EQ(map.libraries.size(), 1u);
  EXPECT_EQ(map.libraries[0].name, "cypkcs11.dll");
  EXPECT_EQ(map.libraries[0].path, "/opt/ccit/libcypkcs11.so");
  ASSERT_EQ(map.providers.size(), 1u);
  // The keyword matches in any case, and leading blanks, the comment and the carriage return are
  // dropped, while the spaces inside the name stay.
  EXPECT_EQ(map.providers[0].name, "Velumar Test CSP");
  EXPECT_EQ(map.providers[0].path, "/usr/lib/softhsm/libsofthsm2.so");
  ASSERT_EQ(map.folders.size(), 1u);
  EXPECT_EQ(map.folders[0], "/opt/vendor/pkcs11");
  // Refused are the relative library path, the relative folder, the unknown keyword "module" and
  // the line without an equals sign. Parsing goes on after each of them.
  EXPECT_EQ(map.problems.size(), 4u);
}

TEST(ModuleMapTest, ResolvesInOrderMapThenRegisteredThenFolders) {
  ModuleMap map = ParseModuleMap(
      "library CYPKCS11.DLL = /map/cy.so\n"
      "provider Koal CSP = /map/koal.so\n"
      "folder /mapdir\n");
  // Names here match exactly, case included. The /map and /p11kit paths are left out on purpose:
  // their rows still succeed, so answers from the map and the registered modules are returned
  // without an existence check.
  std::set<std::string> files = {"/mapdir/libngp11v211.so", "/deploy/JITP11V211.so",
                                 "/deploy/watchdata/cfca usbkey csp v1.0/libwdpkcs.so",
                                 "/abs/module.so"};
  ResolveSources sources;
  // The sources hold a pointer to the map, so the map must outlive them.
  sources.map = &map;
  sources.folders = {"/deploy"};
  sources.exists = [&](const std::string& p) { return files.count(p) != 0; };
  sources.registered = [](const std::string& name) -> std::optional<std::string> {
    if (name == "registered.dll" || name == "Registered CSP") return "/p11kit/reg.so";
    return std::nullopt;
  };
  struct Case {
    const char* name;
    bool provider;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"cypkcs11.dll", false, "/map/cy.so"},                // the map, without case
      {"registered.dll", false, "/p11kit/reg.so"},          // p11-kit's registered modules
      {"ngp11v211.dll", false, "/mapdir/libngp11v211.so"},  // lib<base>.so in the map's folder
      {"JITP11V211.DLL", false, "/deploy/JITP11V211.so"},   // <base>.so as written
      {"WatchData\\CFCA usbkey CSP v1.0\\wdpkcs.dll", false,
       "/deploy/watchdata/cfca usbkey csp v1.0/libwdpkcs.so"},  // folder kept, lower-cased
      {"/abs/module.so", false, "/abs/module.so"},
      {"/abs/missing.so", false, std::nullopt},
      {"nothing.dll", false, std::nullopt},
      {"koal csp", true, "/map/koal.so"},
      {"Registered CSP", true, "/p11kit/reg.so"},
      {"Unknown CSP", true, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got =
        c.provider ? ResolveProvider(c.name, sources) : ResolveLibrary(c.name, sources);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velumar::crypto::token
