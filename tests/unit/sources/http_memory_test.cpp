// The transport when memory runs out while a reply arrives: the exchange
// fails as "no reply" and nothing is thrown through libcurl.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/return_codes.h"
#include "sources/http_client.h"
#include "support/http_test_server.h"

namespace velumar::sources {
namespace {

// Address space of the process now, in bytes; 0 when unknown.
size_t AddressSpaceBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  int n = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return n == 1 ? pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// In the child of a death test: fetches `url` with only a few MiB of address
// space to spare, so the reply buffer cannot grow to the reply. 0 when the
// fetch gives "no reply", 2 when an exception came through libcurl.
[[maybe_unused]] int FetchWithLittleMemory(const std::string& url) {
  const size_t now = AddressSpaceBytes();
  const size_t room = now + (size_t{12} << 20);
  rlimit limit{room, room};
  if (now == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  try {
    HttpReply reply;
    return HttpFetch(url, false, {}, reply) == rc::kServerUnreachable ? 0 : 1;
  } catch (...) {
    return 2;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_NO_RLIMIT_AS 1  // the sanitizer's shadow memory ignores address-space limits
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_NO_RLIMIT_AS 1
#endif
#endif

TEST(HttpMemoryTest, ReplyThatCannotBeHeldIsNoReply) {
#ifdef VELUMAR_NO_RLIMIT_AS
  GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
#else
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  const std::string body(size_t{40} << 20, 'x');  // under the reply cap
  testing::LoopbackHttpServer server(
      [&body](const testing::RecordedRequest&) { return testing::HttpAnswer(200, body); });
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("/big");
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(std::_Exit(FetchWithLittleMemory(url)), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace velumar::sources
