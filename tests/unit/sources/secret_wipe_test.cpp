// Typed passwords leave no copy in freed heap memory: every block released
// while a password is checked or used as a store key is scanned for it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "sealdata_fixtures.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_OWN_DELETE 0  // the sanitizer owns the allocator
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_OWN_DELETE 0
#endif
#endif
#ifndef VELUMAR_OWN_DELETE
#define VELUMAR_OWN_DELETE 1
#endif

namespace {

// Longer than any in-object string buffer, so copies live on the heap.
constexpr char kSecret[] = "Wq7#typed-secret-for-wipe-29!";
std::atomic<bool> g_watching{false};
std::atomic<int> g_leaks{0};

[[maybe_unused]] void InspectFreed(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  size_t n = malloc_usable_size(p);
  if (memmem(p, n, kSecret, sizeof kSecret - 1) != nullptr) g_leaks.fetch_add(1);
}

}  // namespace

#if VELUMAR_OWN_DELETE
// The library's operator new takes its blocks from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  InspectFreed(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  InspectFreed(p);
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace velumar::sources {
namespace {

using sealtest::Env;
using sealtest::StampPicture;
using sealtest::StoreData;

// Freed blocks holding the secret while `action` runs.
[[maybe_unused]] int LeaksDuring(const std::function<void()>& action) {
  g_leaks = 0;
  g_watching = true;
  action();
  g_watching = false;
  return g_leaks.load();
}

TEST(SecretWipe, TypedPasswordsAreWipedWhenDropped) {
#if !VELUMAR_OWN_DELETE
  GTEST_SKIP() << "freed memory cannot be inspected under the sanitizer";
#else
  StoreListBuilder b;
  ASSERT_TRUE(b.AddSeal(10, 0, "ONE", "one", 0, 0, StampPicture(), 8));
  ASSERT_TRUE(b.AddPassword(11, 10, kSecret));
  const std::vector<uint8_t> list = b.Finish();
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(list, 5), env.services));
  const StoreRecord seal = store.list()[0];
  const std::vector<uint8_t> locked = StoreData(list, 0, kSecret);

  struct Case {
    const char* name;
    bool typed;  // the password dialog answers with the secret
    std::function<void()> action;
  } cases[] = {
      {"seal password checked", false,
       [&] {
         const std::string typed = kSecret;
         EXPECT_TRUE(CheckSealPassword(store, seal, typed));
         SecureZero(const_cast<char*>(typed.data()), typed.size());
       }},
      {"longer seal password checked", false,
       [&] {
         std::string typed;
         typed.reserve(64);
         typed.append(kSecret).append("-and-more");
         EXPECT_FALSE(CheckSealPassword(store, seal, typed));
         SecureZero(const_cast<char*>(typed.data()), typed.size());
       }},
      {"store password given", false,
       [&] {
         SealStore opened;
         opened.SetPassword(kSecret);
         EXPECT_TRUE(OpenSealStore(opened, locked, env.services));
       }},
      {"store password typed", true,
       [&] {
         SealStore opened;
         EXPECT_TRUE(OpenSealStore(opened, locked, env.services));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.typed) env.ui.QueuePassword(kSecret);
    EXPECT_EQ(0, LeaksDuring(c.action));
  }
#endif
}

}  // namespace
}  // namespace velumar::sources
