// Where the configuration comes from and what follows its reading: the
// deployment file, the built-in one, the registry's server address.
#include "sources/config/config_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sources/config/about_box.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"
#include "sources/module.h"
#include "support/fake_ui.h"

namespace velumar::sources {
namespace {

// Owns a new folder under /tmp and removes it with its contents when it goes out of scope, so
// tests do not see each other's files.
class TempFolder {
 public:
  TempFolder() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/velumar-config-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Replaces the whole file. The stream closes on return, so a test can load the file straight
// afterwards.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The registry value is given as stored bytes, with its NUL; nullopt means that no value is
// written at all, which differs from a value holding only the NUL.
struct RegistryCase {
  const char* name;
  std::string elements;                      // inside <BODY><I>1</I> ... </BODY>
  std::optional<std::string> registryValue;  // stored bytes of HttpAddr
  std::string expected;
};

class ServerAddressCases : public ::testing::TestWithParam<RegistryCase> {};

// The registry value has to be in the store before the loading, which reads it. The loading
// succeeds in every case: a registry address that is ignored leaves the address empty but does not
// make the configuration invalid.
TEST_P(ServerAddressCases, ComesFromConfigurationOrRegistry) {
  const RegistryCase& c = GetParam();
  TempFolder folder;
  auto store = settings::MakeFolderSettingsStore(folder.path());
  if (c.registryValue) {
    ASSERT_TRUE(store->WriteRegistryValue(settings::Hive::CurrentUser, kServerRegistryKey,
                                          kServerRegistryValue, *c.registryValue));
  }
  ConfigurationBytes source;
  source.usable = true;
  source.bytes = EncipherConfiguration("<BODY><I>1</I>" + c.elements + "</BODY>");
  Configuration config;
  std::string address;
  EXPECT_TRUE(LoadConfiguration(config, address, 936, source, store.get()));
  EXPECT_EQ(address, c.expected);
}

// Adds the terminating NUL as a real byte, which counts towards the length limit.
std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

// The registry is used only if the options hold 0x100 and the configuration has no address.
// Lengths include the NUL: 5 + 253 + 1 = 259 bytes are kept, 260 are ignored. The scheme is
// compared without regard to case, but the address keeps its spelling.
INSTANTIATE_TEST_SUITE_P(
    Config, ServerAddressCases,
    ::testing::Values(
        RegistryCase{"ServerModeTakesRegistry", "<F>100</F>", Z("http://127.0.0.1:9/"),
                     "http://127.0.0.1:9/"},
        RegistryCase{"NoServerModeNoAddress", "<F>0</F>", Z("http://127.0.0.1:9/"), ""},
        RegistryCase{"OtherSchemeIgnored", "<F>100</F>", Z("ftp://x"), ""},
        RegistryCase{"SchemeInAnyCase", "<F>100</F>", Z("HTTPS://x"), "HTTPS://x"},
        RegistryCase{"ConfiguredAddressWins", "<F>100</F><A>http://configured/</A>",
                     Z("http://registry/"), "http://configured/"},
        RegistryCase{"OnlyTheNulIsTooShort", "<F>100</F>", Z(""), ""},
        RegistryCase{"LongestKept", "<F>100</F>", Z("http:" + std::string(253, 'a')),
                     "http:" + std::string(253, 'a')},
        RegistryCase{"TooLongIgnored", "<F>100</F>", Z("http:" + std::string(254, 'a')), ""},
        RegistryCase{"NoRegistryValue", "<F>100</F>", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<RegistryCase>& p) { return std::string(p.param.name); });

// Points VELUMAR_CONFIG at a file that does not exist yet; a test that wants one writes it. The
// variable belongs to the whole process, so it is removed again after each test.
class DeploymentFile : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VELUMAR_CONFIG", folder.File("configuration").c_str(), 1); }
  void TearDown() override { ::unsetenv("VELUMAR_CONFIG"); }
  // Locates the file anew on each call, so a test can change it between two loads. The null store
  // keeps the registry out.
  bool Load(Configuration& config) {
    std::string address;
    return LoadConfiguration(config, address, 936, LocateConfiguration(), nullptr);
  }
  TempFolder folder;
};

// The file's <F>40</F> is hexadecimal, and finishing adds 0x10, hence 0x50.
TEST_F(DeploymentFile, ReplacesTheBuiltinOne) {
  WriteBytes(folder.File("configuration"),
             EncipherConfiguration("<BODY><I>42</I><F>40</F></BODY>"));
  Configuration config;
  EXPECT_TRUE(Load(config));
  EXPECT_EQ(config.configurationId, 42);
  EXPECT_EQ(config.options, 0x50u);
}

// No file is a normal state and the loading succeeds. The ID is compared with a direct reading of
// the resource, so the test holds when the resource changes.
TEST_F(DeploymentFile, MissingMeansBuiltin) {
  Configuration config;
  EXPECT_TRUE(Load(config));
  Configuration builtin;
  ASSERT_TRUE(ReadStoredConfiguration(BuiltinConfigurationResource(), 936, builtin).valid);
  EXPECT_EQ(config.configurationId, builtin.configurationId);
}

// A file that is there but cannot be used gives the defaults, not the built-in configuration: the
// ID is 0, which the built-in one never has.
TEST_F(DeploymentFile, OversizedOrInvalidGivesDefaults) {
  std::vector<uint8_t> big = EncipherConfiguration("<BODY><I>42</I></BODY>");
  // 65536 + 8 bytes, still whole blocks, with a readable configuration at the front. An ID of 0
  // instead of 42 shows that the size alone rules it out.
  big.resize((64 << 10) + 8, 0);
  WriteBytes(folder.File("configuration"), big);
  Configuration config;
  EXPECT_FALSE(Load(config));
  EXPECT_EQ(config.configurationId, 0);
  EXPECT_EQ(config.options, 0x10u);

  // One whole block, so it goes through the cipher and yields no BODY.
  WriteBytes(folder.File("configuration"), {1, 2, 3, 4, 5, 6, 7, 8});
  Configuration other;
  EXPECT_FALSE(Load(other));
  EXPECT_EQ(other.configurationId, 0);
  EXPECT_EQ(other.about.title, BuiltinAboutTexts().title);
}

TEST_F(DeploymentFile, UnreadableGivesDefaults) {
  // A folder in the file's place cannot be read as a file even by root, whom permission bits would
  // not stop.
  std::filesystem::create_directory(folder.File("configuration"));
  Configuration config;
  EXPECT_FALSE(Load(config));
  EXPECT_EQ(config.configurationId, 0);
}

// The second call must touch neither the configuration nor the tokens, though the file has changed
// by then.
TEST_F(DeploymentFile, ReadOncePerProcess) {
  WriteBytes(folder.File("configuration"), EncipherConfiguration("<BODY><I>1</I><F>40</F></BODY>"));
  Configuration config;
  std::string address;
  Module module;
  int tokenLoads = 0;
  module.libraries.loadTokens = [&](const Configuration& c) {
    ++tokenLoads;
    // 0x50 already includes the 0x10 of finishing, so the tokens are loaded after that step too.
    EXPECT_EQ(c.options, 0x50u);  // after the configuration was read
  };
  EXPECT_TRUE(LoadConfigurationOnce(config, address, 936, module));
  EXPECT_EQ(config.options, 0x50u);
  // A mark that shows a second reading: the new file would give 0x8 plus 0x10, that is 0x18.
  config.options = 0x10;
  WriteBytes(folder.File("configuration"), EncipherConfiguration("<BODY><I>1</I><F>8</F></BODY>"));
  EXPECT_TRUE(LoadConfigurationOnce(config, address, 936, module));
  EXPECT_EQ(config.options, 0x10u);
  EXPECT_EQ(tokenLoads, 1);
}

// The box chooses text by text: an empty one falls back to its own. In the second call the first
// line is still empty, so the built-in first line stands above the configured second one.
TEST(AboutBox, ConfiguredTextsReplaceTheBoxOwn) {
  testing::FakeUi ui;
  Configuration config;
  config.about = AboutTexts{};
  ShowAboutBox(ui, config);
  config.about.title = "T";
  config.about.lines[1] = "line two";
  ShowAboutBox(ui, config);
  ASSERT_EQ(ui.shown.size(), 2u);
  EXPECT_EQ(ui.shown[0].title, BuiltinAboutTexts().title);
  EXPECT_EQ(ui.shown[0].text, BuiltinAboutTexts().lines[0] + "\r\n" + BuiltinAboutTexts().lines[1]);
  EXPECT_EQ(ui.shown[1].title, "T");
  EXPECT_EQ(ui.shown[1].text, BuiltinAboutTexts().lines[0] + "\r\nline two");
}

}  // namespace
}  // namespace velumar::sources
