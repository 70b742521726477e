#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/fs/files.h"

namespace velumar::fs {
namespace {

namespace stdfs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("velumar-files-test-" + std::to_string(getpid()));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "runtime");
    stdfs::permissions(root_ / "runtime", stdfs::perms::owner_all);
    stdfs::create_directories(root_ / "outside");
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    SetAllowedFolders({});
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    SetAllowedFolders({});
    stdfs::remove_all(root_);
  }
  static void Touch(const stdfs::path& p) { std::ofstream(p) << "x"; }
  stdfs::path root_;
};

TEST_F(FilesTest, TemporaryFolderIsPrivate) {
  auto folder = TemporaryFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (root_ / "runtime" / "velumar").string() + "/");
  struct stat st {};
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FilesTest, TemporaryFolderOpenToOthersIsRefused) {
  stdfs::create_directories(root_ / "runtime" / "velumar");
  chmod((root_ / "runtime" / "velumar").c_str(), 0777);
  setenv("TMPDIR", (root_ / "outside").c_str(), 1);
  auto folder = TemporaryFolder();
  unsetenv("TMPDIR");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->find((root_ / "runtime").string()), std::string::npos);
}

TEST_F(FilesTest, CreateTempFileIsExclusiveAndPrivate) {
  auto a = CreateTempFile();
  auto b = CreateTempFile();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_search(*a, std::regex("/~kv[0-9A-F]{4}\\.tmp$"))) << *a;
  struct stat st {};
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FilesTest, WriteNewTempFileHoldsTheBytes) {
  const std::vector<uint8_t> data = {1, 2, 3, 0, 255};
  auto path = WriteNewTempFile("pfx", data);
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::regex_search(*path, std::regex("/[0-9]+\\.pfx$"))) << *path;
  EXPECT_EQ(ReadRegularFile(*path, 100), data);
  EXPECT_FALSE(ReadRegularFile(*path, 4));  // larger than allowed
}

TEST_F(FilesTest, DeleteOnlyInsideAllowedFolders) {
  auto inside = CreateTempFile();
  ASSERT_TRUE(inside);
  const stdfs::path outside = root_ / "outside" / "keep.txt";
  Touch(outside);

  EXPECT_FALSE(DeleteFileInAllowedFolder(outside.string()));
  EXPECT_TRUE(stdfs::exists(outside));
  // A path that climbs out of the allowed folder.
  EXPECT_FALSE(DeleteFileInAllowedFolder(*TemporaryFolder() + "../../outside/keep.txt"));
  EXPECT_TRUE(stdfs::exists(outside));

  EXPECT_TRUE(DeleteFileInAllowedFolder(*inside));
  EXPECT_FALSE(stdfs::exists(*inside));

  SetAllowedFolders({(root_ / "outside").string()});
  EXPECT_TRUE(DeleteFileInAllowedFolder(outside.string()));
  EXPECT_FALSE(stdfs::exists(outside));
}

TEST_F(FilesTest, SymbolicLinksAreNotFollowed) {
  const stdfs::path target = root_ / "outside" / "secret.txt";
  Touch(target);
  const stdfs::path folder = *TemporaryFolder();
  // A link as the file itself, and a link as a folder on the way.
  stdfs::create_symlink(target, folder / "link.txt");
  stdfs::create_directory_symlink(root_ / "outside", folder / "dirlink");
  EXPECT_FALSE(DeleteFileInAllowedFolder((folder / "link.txt").string()));
  EXPECT_FALSE(DeleteFileInAllowedFolder((folder / "dirlink" / "secret.txt").string()));
  EXPECT_TRUE(stdfs::exists(target));
  EXPECT_TRUE(stdfs::is_symlink(folder / "link.txt"));
}

TEST_F(FilesTest, ReplaceFileStaysInsideAndReplacesWhole) {
  const std::string path = *TemporaryFolder() + "out.bin";
  const std::vector<uint8_t> first = {1, 2, 3}, second = {9};
  EXPECT_TRUE(ReplaceFileInAllowedFolder(path, first));
  EXPECT_TRUE(ReplaceFileInAllowedFolder(path, second));
  EXPECT_EQ(ReadRegularFile(path, 10), second);
  EXPECT_FALSE(ReplaceFileInAllowedFolder((root_ / "outside" / "x.bin").string(), first));
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "x.bin"));
}

}  // namespace
}  // namespace velumar::fs
