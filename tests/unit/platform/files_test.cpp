/*
 * Exercises temporary file creation, confined deletes, replacements and capped reads against a
 * real directory tree, checking both the returned results and what is left on disk. The fixture
 * builds a scratch root and points the XDG variables into it before a test body runs, so the
 * folders the helpers derive from the environment land inside that root, next to an "outside"
 * folder that stands for forbidden ground. Tests share no helper state, because the framework
 * constructs a new fixture, and with it a new context, for each one. The confinement tests run
 * twice, once per way of resolving paths, and the last of them races a second thread against the
 * helpers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/fs/files.h"

namespace velumar::fs {
namespace {

namespace stdfs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A memory file system where there is one: the tests make many small files
    // and every write is synced.
    const stdfs::path base = access("/dev/shm", W_OK | X_OK) == 0 ? stdfs::path("/dev/shm")
                                                                  : stdfs::temp_directory_path();
    // The process id keeps test processes running at the same time out of each other's trees. Ids
    // are reused, so a tree left by a killed run is removed before the new one is built.
    root_ = base / ("velumar-files-test-" + std::to_string(getpid()));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "runtime");
    // Set explicitly because the mode from create_directories depends on the umask.
    stdfs::permissions(root_ / "runtime", stdfs::perms::owner_all);
    stdfs::create_directories(root_ / "outside");
    stdfs::create_directories(root_ / "data");
    // The old values have to be taken before the setenv calls below, or TearDown would restore the
    // test's own paths. TMPDIR is saved although SetUp leaves it alone, because one test changes
    // it.
    for (auto& [name, value] : saved_) {
      const char* v = std::getenv(name);
      value = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again rather than set to an empty string, which
      // getenv would report as present.
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    stdfs::remove_all(root_);
  }
  // Creates or truncates the file. The stream's state is not checked, so a missing parent folder
  // makes this do nothing, and the swapping test depends on that.
  static void Touch(const stdfs::path& p, const std::string& text = "x") {
    std::ofstream(p) << text;
  }
  static std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  stdfs::path root_;
  // New for each test, so the sweep of old temporary names, which happens on a context's first
  // use, starts afresh every time.
  FileContext files_;
  // The process's folders, given back after each test.
  std::pair<const char*, std::optional<std::string>> saved_[3] = {
      {"XDG_RUNTIME_DIR", {}}, {"XDG_DATA_HOME", {}}, {"TMPDIR", {}}};
};

TEST_F(FilesTest, TemporaryFolderIsPrivate) {
  auto folder = TemporaryFolder();
  ASSERT_TRUE(folder);
  // The result ends in a slash; later tests append file names straight to it.
  EXPECT_EQ(*folder, (root_ / "runtime" / "velumar").string() + "/");
  struct stat st {};
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FilesTest, TemporaryFolderOpenToOthersIsRefused) {
  stdfs::create_directories(root_ / "runtime" / "velumar");
  // A separate chmod is needed because the umask would usually strip the write bits from a mode
  // given at creation.
  chmod((root_ / "runtime" / "velumar").c_str(), 0777);
  // Offers another place to go once the runtime folder is refused. The check below asks just that
  // the answer lies elsewhere, not which folder it is.
  setenv("TMPDIR", (root_ / "outside").c_str(), 1);
  auto folder = TemporaryFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->find((root_ / "runtime").string()), std::string::npos);
}

TEST_F(FilesTest, CreateTempFileIsExclusiveAndPrivate) {
  auto a = CreateTempFile(files_);
  auto b = CreateTempFile(files_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_search(*a, std::regex("/~kv[0-9A-F]{4}\\.tmp$"))) << *a;
  struct stat st {};
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FilesTest, TempNamesExhaustedAnswerNothingAndTheLastFreeOneIsFound) {
  // Asking for the folder also creates it, so the files below have somewhere to go.
  const stdfs::path folder = *TemporaryFolder();
  char name[16];
  // Four hexadecimal digits give 0x10000 = 65536 names, from ~kv0000.tmp to ~kvFFFF.tmp, and the
  // loop takes them all. They are freshly made, so the sweep on first use, which looks for names
  // over a day old, frees none of them.
  for (unsigned n = 0; n < 0x10000; ++n) {
    std::snprintf(name, sizeof name, "~kv%04X.tmp", n);
    int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  EXPECT_FALSE(CreateTempFile(files_));
  EXPECT_FALSE(CreateTempFile(files_));
  // With one name free again, that name is the answer however crowded the folder.
  stdfs::remove(folder / "~kvBEEF.tmp");
  EXPECT_EQ(CreateTempFile(files_), (folder / "~kvBEEF.tmp").string());
  // The call before took the freed name, so the folder is full again.
  EXPECT_FALSE(CreateTempFile(files_));
}

TEST_F(FilesTest, FirstUseRemovesTempNamesOlderThanADay) {
  const stdfs::path folder = *TemporaryFolder();
  // Sets access and modification time together to the given number of seconds ago. An ASSERT
  // inside a lambda returns from the lambda, not from the test.
  auto age = [](const stdfs::path& p, time_t seconds) {
    struct timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    ASSERT_EQ(utimes(p.c_str(), times), 0);
  };
  const struct {
    const char* name;
    time_t age;
    bool kept;
  } cases[] = {
      {"~kv0001.tmp", 2 * 86400, false},  // stale temporary name
      {"~kv0002.tmp", 3600, true},        // recent
      {"other.tmp", 2 * 86400, true},     // another pattern
      {"~kv00zz.tmp", 2 * 86400, true},   // not hexadecimal
  };
  for (const auto& c : cases) {
    Touch(folder / c.name);
    age(folder / c.name, c.age);
  }
  // The first use of this context, which triggers the sweep. The aged files must be in place
  // before it.
  ASSERT_TRUE(CreateTempFile(files_));
  for (const auto& c : cases) EXPECT_EQ(stdfs::exists(folder / c.name), c.kept) << c.name;
  // Only the first use sweeps.
  Touch(folder / "~kv0003.tmp");
  age(folder / "~kv0003.tmp", 2 * 86400);
  ASSERT_TRUE(CreateTempFile(files_));
  EXPECT_TRUE(stdfs::exists(folder / "~kv0003.tmp"));
}

TEST_F(FilesTest, ReadRegularFileHoldsTheBytesUpToItsCap) {
  const std::string path = (root_ / "outside" / "a.bin").string();
  const std::vector<uint8_t> data = {1, 2, 3, 0, 255};
  // The length is passed explicitly because the data holds a zero byte. The temporary stream is
  // destroyed at the end of the statement, which flushes the bytes before they are read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 5);
  EXPECT_EQ(ReadRegularFile(path, 100), data);
  // The cap is inclusive: five bytes pass with a cap of 5, while a cap of 4 gives no result at all
  // rather than the first four bytes.
  EXPECT_EQ(ReadRegularFile(path, 5), data);
  EXPECT_FALSE(ReadRegularFile(path, 4));                            // larger than allowed
  EXPECT_FALSE(ReadRegularFile((root_ / "outside").string(), 100));  // a folder
}

TEST_F(FilesTest, FirstWriteIntoATemporaryFolderNotYetMade) {
  const std::string path = (root_ / "runtime" / "velumar" / "first.bmp").string();
  // The path is spelled out by hand because calling TemporaryFolder() would create the folder and
  // defeat the test.
  ASSERT_FALSE(stdfs::exists(root_ / "runtime" / "velumar"));
  EXPECT_TRUE(ReplaceFileInAllowedFolder(files_, path, Bytes("BM")));
  EXPECT_EQ(ReadRegularFile(path, 10), Bytes("BM"));
}

// The same confinement whether paths are resolved with openat2 or one
// component at a time.
class ResolveTest : public FilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The override replaces the base version, so it must be called here or there would be no tree
    // and no redirected environment.
    FilesTest::SetUp();
    files_.SetResolveByWalk(GetParam());
  }
};

TEST_P(ResolveTest, DeleteOnlyInsideAllowedFolders) {
  auto inside = CreateTempFile(files_);
  ASSERT_TRUE(inside);
  const stdfs::path outside = root_ / "outside" / "keep.txt";
  Touch(outside);

  EXPECT_FALSE(DeleteFileInAllowedFolder(files_, outside.string()));
  EXPECT_TRUE(stdfs::exists(outside));
  // A path that climbs out of the allowed folder.
  EXPECT_FALSE(DeleteFileInAllowedFolder(files_, *TemporaryFolder() + "../../outside/keep.txt"));
  EXPECT_TRUE(stdfs::exists(outside));
  // The folder itself is not a file in it.
  EXPECT_FALSE(DeleteFileInAllowedFolder(files_, *TemporaryFolder()));
  EXPECT_TRUE(stdfs::exists(*TemporaryFolder()));

  // The same call that was refused above succeeds on a file inside, so the refusals do not come
  // from deletion failing in general.
  EXPECT_TRUE(DeleteFileInAllowedFolder(files_, *inside));
  EXPECT_FALSE(stdfs::exists(*inside));

  // In a subfolder, and through a relative path.
  stdfs::create_directories(*TemporaryFolder() + "sub");
  Touch(*TemporaryFolder() + "sub/a.txt");
  EXPECT_TRUE(DeleteFileInAllowedFolder(files_, *TemporaryFolder() + "sub//./a.txt"));
  EXPECT_FALSE(stdfs::exists(*TemporaryFolder() + "sub/a.txt"));
  Touch(*TemporaryFolder() + "sub/b.txt");
  // The working directory belongs to the whole process. It is put back before the tree is removed,
  // so later tests do not start in a deleted folder.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(*TemporaryFolder());
  EXPECT_TRUE(DeleteFileInAllowedFolder(files_, "sub/b.txt"));
  stdfs::current_path(cwd);
  EXPECT_FALSE(stdfs::exists(*TemporaryFolder() + "sub/b.txt"));

  // The very path refused at the start is now accepted, which shows that the list of folders
  // decides and not the path itself.
  files_.SetAllowedFolders({(root_ / "outside").string()});
  EXPECT_TRUE(DeleteFileInAllowedFolder(files_, outside.string()));
  EXPECT_FALSE(stdfs::exists(outside));
}

TEST_P(ResolveTest, SymbolicLinksAreNotFollowed) {
  const stdfs::path target = root_ / "outside" / "secret.txt";
  Touch(target);
  const stdfs::path folder = *TemporaryFolder();
  // A link as the file itself, and a link as a folder on the way.
  stdfs::create_symlink(target, folder / "link.txt");
  stdfs::create_directory_symlink(root_ / "outside", folder / "dirlink");
  stdfs::create_directories(folder / "sub");
  stdfs::create_directory_symlink(root_ / "outside", folder / "sub" / "deeper");
  EXPECT_FALSE(DeleteFileInAllowedFolder(files_, (folder / "link.txt").string()));
  EXPECT_FALSE(DeleteFileInAllowedFolder(files_, (folder / "dirlink" / "secret.txt").string()));
  EXPECT_FALSE(
      DeleteFileInAllowedFolder(files_, (folder / "sub" / "deeper" / "secret.txt").string()));
  EXPECT_FALSE(
      ReplaceFileInAllowedFolder(files_, (folder / "dirlink" / "new.bin").string(), Bytes("x")));
  EXPECT_FALSE(ReadPageNamedFile(files_, (folder / "link.txt").string(), 100));
  EXPECT_FALSE(ReadPageNamedFile(files_, (folder / "dirlink" / "secret.txt").string(), 100));
  EXPECT_TRUE(stdfs::exists(target));
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "new.bin"));
  // is_symlink looks at the link itself, so this shows the refused delete did not remove the link
  // either.
  EXPECT_TRUE(stdfs::is_symlink(folder / "link.txt"));
}

TEST_P(ResolveTest, ReplaceFileStaysInsideAndReplacesWhole) {
  const std::string path = *TemporaryFolder() + "out.bin";
  // The second content is shorter on purpose: writing over the old bytes in place would leave {9,
  // 2, 3} instead of {9}.
  const std::vector<uint8_t> first = {1, 2, 3}, second = {9};
  EXPECT_TRUE(ReplaceFileInAllowedFolder(files_, path, first));
  EXPECT_TRUE(ReplaceFileInAllowedFolder(files_, path, second));
  EXPECT_EQ(ReadRegularFile(path, 10), second);
  EXPECT_FALSE(ReplaceFileInAllowedFolder(files_, (root_ / "outside" / "x.bin").string(), first));
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "x.bin"));
  // A folder in the file's place is left alone.
  stdfs::create_directories(*TemporaryFolder() + "adir");
  EXPECT_FALSE(ReplaceFileInAllowedFolder(files_, *TemporaryFolder() + "adir", first));
  EXPECT_TRUE(stdfs::is_directory(*TemporaryFolder() + "adir"));
}

TEST_P(ResolveTest, PageNamedReadsStayInTheirFolders) {
  const stdfs::path temp = *TemporaryFolder();
  stdfs::create_directories(root_ / "data" / "velumar" / "certs");
  stdfs::create_directories(root_ / "shared");
  Touch(temp / "a.cer", "temp");
  Touch(root_ / "data" / "velumar" / "certs" / "b.cer", "data");
  Touch(root_ / "shared" / "c.cer", "shared");
  Touch(root_ / "outside" / "d.cer", "outside");
  // One byte over the cap of 100 used below.
  Touch(temp / "big.cer", std::string(101, 'x'));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
  stdfs::create_directories(temp / "folder.cer");
  // Adds to the readable places rather than replacing them: the cases below still expect files
  // from the temporary and data folders.
  files_.SetReadFolders({(root_ / "shared").string()});

  const struct {
    std::string path;
    // Empty means the read must be refused.
    std::optional<std::string> content;
  } cases[] = {
      {(temp / "a.cer").string(), "temp"},
      {(root_ / "data" / "velumar" / "certs" / "b.cer").string(), "data"},
      {(root_ / "shared" / "c.cer").string(), "shared"},
      {(root_ / "outside" / "d.cer").string(), std::nullopt},
      {(root_ / "data" / "d.cer").string(), std::nullopt},  // beside the data folder
      {(temp / "missing.cer").string(), std::nullopt},
      {(temp / "big.cer").string(), std::nullopt},
      {(temp / "fifo").string(), std::nullopt},  // refused without waiting for a writer
      {(temp / "folder.cer").string(), std::nullopt},
      {"/proc/self/environ", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = ReadPageNamedFile(files_, c.path, 100);
    if (c.content)
      EXPECT_EQ(bytes, Bytes(*c.content)) << c.path;
    else
      EXPECT_FALSE(bytes) << c.path;
  }
  // The user's own choice is read wherever it is.
  EXPECT_EQ(ReadRegularFile((root_ / "outside" / "d.cer").string(), 100), Bytes("outside"));
}

// A folder inside the temporary folder is swapped for a link to a folder
// outside and back while files are written into it and deleted from it.
TEST_P(ResolveTest, FolderSwappedForALinkNeverLetsWritesOrDeletesOut) {
  const stdfs::path temp = *TemporaryFolder();
  const stdfs::path outside = root_ / "outside";
  const stdfs::path swapped = temp / "d", aside = temp / "d.real";
  stdfs::create_directories(swapped);
  Touch(outside / "victim");

  std::atomic<bool> stop{false};
  // Captures locals by reference, so the thread has to be joined before the test returns.
  std::thread swapper([&] {
    while (!stop.load()) {
      // When the folder cannot be moved aside, the round starts over, and the stop flag is looked
      // at again on the way.
      if (::rename(swapped.c_str(), aside.c_str()) != 0) continue;
      ::symlink(outside.c_str(), swapped.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ::unlink(swapped.c_str());
      ::rename(aside.c_str(), swapped.c_str());
      // Each state stays a moment, so that on a machine with few cores the
      // writes and deletes meet both the link and the real folder.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int written = 0;
  const std::vector<uint8_t> bytes = {'B', 'M'};
  for (int i = 0; i < 4000; ++i) {
    // Eight names in rotation, so 4000 rounds mix first writes with replacements of existing
    // files.
    const std::string name = "f" + std::to_string(i % 8);
    if (ReplaceFileInAllowedFolder(files_, (swapped / name).string(), bytes)) ++written;
    // While the real folder is in its normal place, "d.real" does not exist and this does nothing.
    // When it does land, the file comes back with the folder and gives the delete below a genuine
    // target.
    Touch(aside / "victim");  // inside, when the real folder is aside
    // The result is ignored because either outcome is valid, depending on the moment. Following
    // the link would remove the victim outside, which the listing at the end would show.
    DeleteFileInAllowedFolder(files_, (swapped / "victim").string());
  }
  stop = true;
  // The swapping must have ended before the folder is listed and before TearDown removes the tree.
  swapper.join();

  std::vector<std::string> outsideNames;
  for (const auto& e : stdfs::directory_iterator(outside))
    outsideNames.push_back(e.path().filename().string());
  // One comparison covers both escapes: an extra name such as f3 would be a write that got out,
  // and a missing "victim" a delete that did.
  EXPECT_EQ(outsideNames, std::vector<std::string>{"victim"});
  EXPECT_GT(written, 0);  // the writes did run, not only fail
}

INSTANTIATE_TEST_SUITE_P(Files, ResolveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           // Becomes the suffix of the test name, as in
                           // Files/ResolveTest.SymbolicLinksAreNotFollowed/Walk, so a failure
                           // tells which way of resolving was in use.
                           return p.param ? "Walk" : "Openat2";
                         });

}  // namespace
}  // namespace velumar::fs
