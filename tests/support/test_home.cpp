// Every unit-test process runs with XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR in a private folder of its own, made before the
// first test and removed after the last, so neither the tests nor the programs
// they start read or write the user's settings, data or temporary folder.
// Tests that need other folders still set them themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TestHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string pattern = base + "/velumar-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a folder in " << base;
    root_ = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [variable, name] : folders) {
      std::string folder = root_.string() + "/" + name;
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
      ASSERT_EQ(::setenv(variable, folder.c_str(), 1), 0) << variable;
    }
  }

  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

const ::testing::Environment* const kTestHome = ::testing::AddGlobalTestEnvironment(new TestHome);

}  // namespace
