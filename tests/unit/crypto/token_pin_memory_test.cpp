// The PIN cache keeps a PIN only in its own locked pages, left out of core
// dumps, and once the record expires none of the PIN's forms (ANSI, UTF-8,
// UTF-16LE) is left in any readable mapping of the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "crypto/token/pin_cache.h"
#include "platform/text/ansi.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_UNDER_ASAN 1
#endif
#endif
#ifndef VELUMAR_UNDER_ASAN
#define VELUMAR_UNDER_ASAN 0
#endif

namespace velumar::crypto::token {
namespace {

struct Mapping {
  uintptr_t begin = 0, end = 0;
  std::string flags;  // VmFlags
  bool readable = false;
  std::string name;
};

std::vector<Mapping> Mappings() {
  std::vector<Mapping> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    uintptr_t b = 0, e = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &b, &e, perms) == 3 && line.find('-') < 17) {
      Mapping m;
      m.begin = b;
      m.end = e;
      m.readable = perms[0] == 'r';
      size_t slash = line.find_first_of("/[");
      if (slash != std::string::npos) m.name = line.substr(slash);
      out.push_back(m);
    } else if (line.rfind("VmFlags:", 0) == 0 && !out.empty()) {
      out.back().flags = line.substr(8) + " ";
    }
  }
  return out;
}

// Scans readable memory through /proc/self/mem. Its read buffer and the
// test's pattern page are its own mappings, left out of the scan, so the
// only copies found are the code's.
class Scanner {
 public:
  Scanner() {
    region_ = static_cast<char*>(
        mmap(nullptr, kBuffer + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Scanner() {
    if (region_ != MAP_FAILED) munmap(region_, kBuffer + kPage);
  }
  bool ok() const { return region_ != MAP_FAILED; }
  // The page where the test builds its patterns.
  char* patterns() { return region_ + kBuffer; }

  std::vector<uintptr_t> Find(std::string_view needle) {
    std::vector<uintptr_t> hits;
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return hits;
    const uintptr_t own = reinterpret_cast<uintptr_t>(region_);
    for (const Mapping& m : Mappings()) {
      if (!m.readable || m.name == "[vvar]" || m.name == "[vsyscall]") continue;
      if (m.begin <= own && own < m.end) continue;
      for (uintptr_t at = m.begin; at < m.end;) {
        size_t n = std::min<uintptr_t>(kBuffer, m.end - at);
        ssize_t got = pread(fd, region_, n, static_cast<off_t>(at));
        if (got <= static_cast<ssize_t>(needle.size())) break;
        for (size_t i = 0; i + needle.size() <= static_cast<size_t>(got); ++i) {
          if (std::memcmp(region_ + i, needle.data(), needle.size()) == 0) hits.push_back(at + i);
        }
        at += static_cast<uintptr_t>(got) - needle.size() + 1;
      }
    }
    std::memset(region_, 0, kBuffer);
    close(fd);
    return hits;
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr size_t kPage = 4096;
  char* region_;
};

const Mapping* MappingOf(const std::vector<Mapping>& maps, uintptr_t address) {
  for (const Mapping& m : maps) {
    if (address >= m.begin && address < m.end) return &m;
  }
  return nullptr;
}

TEST(PinCacheMemory, PinLivesOnlyInLockedPagesAndNoFormSurvivesExpiry) {
  Scanner scanner;
  ASSERT_TRUE(scanner.ok());
  // The PIN is built at run time in the pattern page, so no copy exists in
  // the binary or elsewhere.
  char* ansi = scanner.patterns();
  std::random_device rd;
  constexpr size_t kPinLength = 12;
  ansi[0] = 'Q';
  for (size_t i = 1; i < kPinLength; ++i) ansi[i] = static_cast<char>('a' + rd() % 26);
  // A GBK character in the middle makes the UTF-8 and ANSI forms differ.
  ansi[5] = static_cast<char>(0xC3);
  ansi[6] = static_cast<char>(0xDC);
  char* utf8 = ansi + 256;
  char* utf16 = ansi + 512;
  size_t utf8Length = 0, utf16Length = 0;
  text::AnsiCodec codec(936);

  TokenIdentity id{119, 1, 2, std::string(16, 'S'), "/lib/test.so"};
  PinCache cache;
  {
    SecretString typed(std::string_view(ansi, kPinLength));
    ASSERT_TRUE(cache.Store(id, typed, 1000));
    // The login's UTF-8 copy and the scripting boundary's UTF-16 copy.
    SecretString u8 = codec.ToUtf8Secret(typed.str());
    SecretU16String u16 = codec.ToUtf16Secret(typed.str());
    utf8Length = u8.size();
    utf16Length = u16.size() * 2;
    ASSERT_GT(utf8Length, kPinLength);
    std::memcpy(utf8, u8.c_str(), utf8Length);
    std::memcpy(utf16, u16.c_str(), utf16Length);
  }
  const std::string_view forms[] = {std::string_view(ansi, kPinLength),
                                    std::string_view(utf8, utf8Length),
                                    std::string_view(utf16, utf16Length)};
  {
    std::optional<SecretString> loaded = cache.Load(id, 2000, 300000);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->str(), forms[0]);
  }
  if (VELUMAR_UNDER_ASAN) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks";

  // While cached: the ANSI PIN is only in the record's mapping, locked and
  // out of dumps; the other forms are nowhere.
  std::vector<Mapping> maps = Mappings();
  std::vector<uintptr_t> hits = scanner.Find(forms[0]);
  ASSERT_FALSE(hits.empty()) << "the record holds the PIN";
  for (uintptr_t h : hits) {
    const Mapping* m = MappingOf(maps, h);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->flags.find(" dd "), std::string::npos) << m->flags;
    EXPECT_NE(m->flags.find(" lo "), std::string::npos) << m->flags;
  }
  EXPECT_TRUE(scanner.Find(forms[1]).empty());
  EXPECT_TRUE(scanner.Find(forms[2]).empty());

  // Expired: the record is wiped and no form is anywhere.
  EXPECT_FALSE(cache.Load(id, 1000 + 300001, 300000));
  EXPECT_TRUE(cache.empty());
  for (std::string_view form : forms) EXPECT_TRUE(scanner.Find(form).empty()) << form.size();
}

}  // namespace
}  // namespace velumar::crypto::token
