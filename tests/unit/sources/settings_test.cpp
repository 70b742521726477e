// The settings file, the registry file and the handwriting settings, over the
// real files of a temporary settings folder.
#include "sources/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sources/module.h"

namespace velumar::sources {
namespace {

// Runs the settings code against real files, with a new temporary folder for each test that uses
// the fixture. A test prepares the file with WriteIni or lets the store write it, then checks
// either the raw text through ReadIni or the values through the typed functions. Two layers meet
// here: the store keeps plain text under a section and key, while the typed functions turn each
// byte into two characters, so "7" and its NUL are stored as 3700. Module sits on top, loading the
// handwriting settings in Start and saving them in Stop.
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumar-settings-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    root = ::mkdtemp(pattern);
    // Only the path is set here, not the folder itself, so a test that writes through the store
    // first also shows that the store creates its folder. The last part must match the one
    // UserSettingsFolder appends, since a later test compares the two.
    folder = root + "/velumar";
    store = settings::MakeFolderSettingsStore(folder);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string Ini() const { return folder + "/" + kSettingsFile; }
  // Replaces the whole file, bypassing the store, so a test can also plant text that the store
  // would refuse to write.
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the next read.
    std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << text;
  }
  // Returns the bytes unchanged, so comparisons also cover blank lines, spacing and line order. A
  // file that can't be opened gives an empty string.
  std::string ReadIni() const {
    std::ifstream in(Ini(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root;
  std::string folder;
  std::unique_ptr<settings::SettingsStore> store;
};

struct StoredCase {
  const char* key;
  const char* stored;  // nibble text in the file; nullptr: key missing
  // Wide enough for all four settings: the colour is masked to 24 bits and so fits as well.
  int32_t expected;
};

TEST_F(SettingsFolder, HandwritingSettingsReadWithRangesAndDefaults) {
  // Each character stands for '0' plus four bits, high half first. "2=" is therefore 0x2D, the
  // minus sign, and "2=3100" reads as -1. Out-of-range numbers fall back to the default and are
  // not clamped: a pen level of 12 gives 5, not 11. The colour is masked instead.
  const StoredCase cases[] = {
      {"PenWriteSet", "313200", 5},   // 12: above 11
      {"PenWriteSet", "313100", 11},  // 11
      {"PenWriteSet", "3700", 7},     // 7
      {"PenWriteSet", "2=3100", 5},   // -1
      {"PenWriteSet", "3000", 0},     // 0: level 0 is a level like the others
      {"PenWriteSet", nullptr, 5},    // missing
      {"PenWriteSet", "", 5},         // empty
      {"PageMode", "3000", 100},      // 0
      {"PageMode", "393030", 100},    // 900: above 800
      {"PageMode", "3130", 10},       // 10
      {"PageMode", nullptr, 100},     // missing
      {"PenWidth", "32353600", 5},    // 256
      {"PenWidth", "3800", 8},
      {"PenWidth", "", 5},  // empty
      {"UserColor", nullptr, 255},
      {"UserColor", "3000", 0},
      {"UserColor", "313637373732313600", 0},  // 16777216 masked to 24 bits
  };
  for (const StoredCase& c : cases) {
    // The file is rewritten for each row and holds at most the one key, so no row can pass on a
    // value left by an earlier one.
    std::string text = "[USER_INFO]\n";
    if (c.stored != nullptr) text += std::string(c.key) + "=" + c.stored + "\n";
    WriteIni(text);
    HandwritingSettings values = ReadHandwritingSettings(*store);
    std::string key = c.key;
    // Any key not named here is taken as UserColor, so a row for a new setting needs its own
    // branch.
    int32_t got = key == "PenWriteSet" ? values.penWriteSet
                  : key == "PageMode"  ? values.pageMode
                  : key == "PenWidth"  ? values.penWidth
                                       : static_cast<int32_t>(values.userColor);
    EXPECT_EQ(got, c.expected) << c.key << "=" << (c.stored ? c.stored : "(missing)");
  }
}

TEST_F(SettingsFolder, HandwritingSettingsWrittenAsDecimalTextWithNul) {
  HandwritingSettings values;
  values.pageMode = 100;
  values.penWidth = 3;
  values.penWriteSet = 0x10B;     // masked to 8 bits: 11
  values.userColor = 0xAB0000FF;  // masked to 24 bits: 255
  ASSERT_TRUE(WriteHandwritingSettings(*store, values));
  // Reads through the store and not through ReadSetting, so the expected strings are the stored
  // nibble text: 100 becomes the bytes 31 30 30 00.
  auto read = [&](const char* key) {
    return store->ReadProfileString(kSettingsFile, "USER_INFO", key).value_or("(missing)");
  };
  EXPECT_EQ(read("PageMode"), "31303000");
  EXPECT_EQ(read("PenWidth"), "3300");
  EXPECT_EQ(read("PenWriteSet"), "313100");
  EXPECT_EQ(read("UserColor"), "32353500");
  HandwritingSettings back = ReadHandwritingSettings(*store);
  EXPECT_EQ(back.pageMode, 100);
  EXPECT_EQ(back.penWidth, 3);
  EXPECT_EQ(back.penWriteSet, 11);
  EXPECT_EQ(back.userColor, 255u);
}

TEST_F(SettingsFolder, ReadSettingKeepsWithinTheCallersBuffer) {
  std::string longText(300, 'x');
  std::vector<uint8_t> bytes(longText.begin(), longText.end());
  ASSERT_TRUE(WriteSetting(*store, "S", "K", bytes));
  // At most 260 bytes are stored.
  EXPECT_EQ(StoredSettingSize(*store, "S", "K"), 260u);
  // A 64-byte buffer gets 63 bytes and room for its NUL.
  EXPECT_EQ(ReadSetting(*store, "S", "K", 64), std::string(63, 'x'));
  // The single byte is needed for the NUL, which leaves no room for text.
  EXPECT_EQ(ReadSetting(*store, "S", "K", 1), "");
  EXPECT_EQ(ReadSetting(*store, "S", "missing", 64), "");
  // At most 521 characters of a stored value are read.
  WriteIni("[S]\nK=" + std::string(600, '3') + "\n");
  // 521 characters hold 260 whole pairs and one odd character, which yields no byte. The 1000-byte
  // buffer below is larger than that, so the limit on the stored value decides.
  EXPECT_EQ(StoredSettingSize(*store, "S", "K"), 260u);
  EXPECT_EQ(ReadSetting(*store, "S", "K", 1000).size(), 260u);
}

TEST_F(SettingsFolder, ProfileSemantics) {
  WriteIni(
      "; comment\n"
      "not a line of any kind\n"
      "[User_Info]\n"
      "  pagemode = 3130 \n"
      "PenWidth=3200\n"
      "\n"
      "[OTHER]\n"
      "PageMode=3800\n"
      "[broken\n");
  // Sections and keys compare without case; the first section counts.
  EXPECT_EQ(store->ReadProfileString(kSettingsFile, "USER_INFO", "PAGEMODE"), "3130");
  // The same key exists in both sections with different values, so this fails if the lookup
  // ignores section boundaries.
  EXPECT_EQ(store->ReadProfileString(kSettingsFile, "other", "pagemode"), "3800");
  EXPECT_FALSE(store->ReadProfileString(kSettingsFile, "missing", "PageMode").has_value());

  // A write changes one key and keeps everything else, unreadable lines too.
  ASSERT_TRUE(store->WriteProfileString(kSettingsFile, "USER_INFO", "PenWidth", "3500"));
  // A new key joins the end of its section, before the blank line that separates it from the next.
  // An unknown section, as in the following write, is added at the end of the file.
  ASSERT_TRUE(store->WriteProfileString(kSettingsFile, "USER_INFO", "UserColor", "3000"));
  ASSERT_TRUE(store->WriteProfileString(kSettingsFile, "TOOLBAR_POS", "xx", "3100"));
  EXPECT_EQ(ReadIni(),
            "; comment\n"
            "not a line of any kind\n"
            "[User_Info]\n"
            "  pagemode = 3130 \n"
            "PenWidth=3500\n"
            "UserColor=3000\n"
            "\n"
            "[OTHER]\n"
            "PageMode=3800\n"
            "[broken\n"
            "[TOOLBAR_POS]\n"
            "xx=3100\n");
  // Names that would break the file are refused.
  EXPECT_FALSE(store->WriteProfileString(kSettingsFile, "a]b", "k", "v"));
  // The first "=" ends the key, so this line would read back as key "k" with the value "1=v".
  EXPECT_FALSE(store->WriteProfileString(kSettingsFile, "s", "k=1", "v"));
  // The line break would let a value add a second key line of its own.
  EXPECT_FALSE(store->WriteProfileString(kSettingsFile, "s", "k", "v\nx=1"));
  EXPECT_FALSE(store->WriteProfileString("../escape.ini", "s", "k", "v"));
  // A key line beginning with "[" would read as a section (or as nothing).
  EXPECT_FALSE(store->WriteProfileString(kSettingsFile, "s", "[k", "]"));
  // Blanks around a key are ignored when reading, so a leading space doesn't hide the bracket.
  EXPECT_FALSE(store->WriteProfileString(kSettingsFile, "s", " [k", "v"));
  EXPECT_TRUE(store->WriteProfileString(kSettingsFile, "s", "k[", "v]"));
  EXPECT_EQ(store->ReadProfileString(kSettingsFile, "s", "k["), "v]");
}

TEST_F(SettingsFolder, WritesAreAtomicWithPrivateModes) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // The folder was opened up to 0755 just before, so the check for 0700 shows that a write also
  // tightens an existing folder.
  ASSERT_TRUE(WriteSetting(*store, "USER_INFO", "PageMode", std::vector<uint8_t>{'1', 0}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the settings file and the writers' lock are left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == kSettingsFile || name == ".lock") << name;
  }
  // A second store (another writer) keeps the first one's key.
  auto other = settings::MakeFolderSettingsStore(folder);
  ASSERT_TRUE(WriteSetting(*other, "USER_INFO", "PenWidth", std::vector<uint8_t>{'2', 0}));
  // The stored NUL is part of the value and comes back with it, so the expected string needs its
  // explicit length of 2.
  EXPECT_EQ(ReadSetting(*store, "USER_INFO", "PageMode", 64), std::string("1\0", 2));
}

TEST_F(SettingsFolder, WritersInParallelKeepEachOthersKeys) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own store, so the writers share nothing but the folder and must be
      // kept apart by what is in it.
      auto own = settings::MakeFolderSettingsStore(folder);
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
        // The write stands before "&& ok" so that it still runs after an earlier failure; the
        // other order would skip the remaining keys.
        ok = own->WriteProfileString(kSettingsFile, "S", key, "3100") && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    // Only the parent gets here. The child leaves through _exit, which also keeps it from running
    // TearDown and deleting the folder under the other writers.
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because the exit status means something only for a child that ended
    // normally, not for one killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Checked after all children have ended. Had two writers read the same old file and each
  // replaced it, some of the 60 keys would be gone.
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
      EXPECT_EQ(store->ReadProfileString(kSettingsFile, "S", key), "3100") << key;
    }
  }
}

TEST_F(SettingsFolder, UnreadableFileIsNotReplaced) {
  std::filesystem::create_directories(Ini());  // a folder where the file should be
  // The write has to report failure and leave the path alone, while reading below falls back to
  // the defaults.
  EXPECT_FALSE(WriteSetting(*store, "S", "K", std::vector<uint8_t>{'1'}));
  EXPECT_TRUE(std::filesystem::is_directory(Ini()));
  HandwritingSettings values = ReadHandwritingSettings(*store);
  EXPECT_EQ(values.pageMode, 100);
}

TEST_F(SettingsFolder, RegistryValuesKeepTheirBytes) {
  // The length is given because the tenth byte is a NUL, which a plain string literal conversion
  // would drop.
  std::string bytes("http://x/\0", 10);
  ASSERT_TRUE(
      store->WriteRegistryValue(settings::Hive::CurrentUser, "Software\\A\\B", "HttpAddr", bytes));
  // Path and value name are looked up in another case than they were written. The hive is part of
  // the address, so the same path under ClassesRoot finds nothing.
  EXPECT_EQ(store->ReadRegistryValue(settings::Hive::CurrentUser, "software\\a\\b", "httpaddr"),
            bytes);
  EXPECT_FALSE(store->ReadRegistryValue(settings::Hive::ClassesRoot, "Software\\A\\B", "HttpAddr")
                   .has_value());
  // A broken registry file gives nothing for what it cannot read and keeps the rest.
  std::ofstream(folder + "/registry.ini", std::ios::app) << "[HKCU\\K]\nBad=zz\nGood=4142\n";
  // "zz" isn't nibble text, so the value counts as missing, yet "4142" on the next line still
  // reads as "AB".
  EXPECT_FALSE(store->ReadRegistryValue(settings::Hive::CurrentUser, "K", "Bad").has_value());
  EXPECT_EQ(store->ReadRegistryValue(settings::Hive::CurrentUser, "K", "Good"), "AB");
}

TEST_F(SettingsFolder, UserFolderFollowsTheEnvironment) {
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  EXPECT_EQ(settings::UserSettingsFolder(), folder);
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME removed, the folder is derived from HOME; without HOME there is no
  // expected path to compare.
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    EXPECT_EQ(settings::UserSettingsFolder(), std::string(home) + "/.config/velumar");
  }
}

TEST(ModuleStart, RefusesOnlyExploreExe) {
  // Only the last path component counts, after either kind of slash, and it must match as a whole
  // without regard to case. A folder called explore.exe or a longer name such as explorer.exe is
  // accepted.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Windows\\explore.exe", true},
      {"/opt/x/EXPLORE.EXE", true},
      {"explore.exe", true},
      {"/opt/x/explorer.exe", false},
      {"/opt/x/explore.exe.bak", false},
      {"/opt/explore.exe/host", false},
      {"", false},
  };
  for (const auto& [path, refused] : cases) EXPECT_EQ(IsRefusedProgram(path), refused) << path;
}

TEST_F(SettingsFolder, StartReadsAndStopWritesBackExceptAfterRefusal) {
  WriteIni("[USER_INFO]\nPenWidth=3900\n");
  Module refused;
  EXPECT_FALSE(refused.Start("/usr/bin/Explore.exe", *store));
  // The changed width makes a wrong write visible: if Stop saved after a refused Start, the file
  // would no longer hold 3900.
  refused.handwriting.penWidth = 2;
  refused.Stop(*store);
  EXPECT_EQ(ReadIni(), "[USER_INFO]\nPenWidth=3900\n");

  Module module;
  ASSERT_TRUE(module.Start("/usr/bin/explorer.exe", *store));
  EXPECT_EQ(module.handwriting.penWidth, 9);
  // Only the page mode changes, so the width of 9 read back below shows that Stop saves the loaded
  // values along with the changed one.
  module.handwriting.pageMode = 200;
  module.Stop(*store);
  EXPECT_FALSE(module.started());
  HandwritingSettings back = ReadHandwritingSettings(*store);
  EXPECT_EQ(back.pageMode, 200);
  EXPECT_EQ(back.penWidth, 9);
}

}  // namespace
}  // namespace velumar::sources
