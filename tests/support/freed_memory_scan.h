// Scans every heap block freed through operator delete for secrets while a
// test action runs. Include this header in exactly one file of a test
// binary: it replaces the global operator delete there. Under the address
// sanitizer the sanitizer owns the allocator and nothing can be scanned
// (kFreedMemoryScanned is false then).
#pragma once
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/ansi.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_OWN_DELETE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_OWN_DELETE 0
#endif
#endif
#ifndef VELUMAR_OWN_DELETE
#define VELUMAR_OWN_DELETE 1
#endif

namespace velumar::testing {

inline constexpr bool kFreedMemoryScanned = VELUMAR_OWN_DELETE != 0;

class FreedMemoryScan {
 public:
  // The byte strings looked for; held until the next Watch.
  static void Watch(std::vector<std::string> patterns) {
    State& s = Get();
    s.watching = false;
    s.patterns = std::move(patterns);
    s.hits = 0;
    s.watching = true;
  }
  static int Stop() {
    State& s = Get();
    s.watching = false;
    return s.hits.load();
  }
  static void Inspect(void* p) {
    State& s = Get();
    if (p == nullptr || !s.watching.load(std::memory_order_relaxed)) return;
    size_t n = malloc_usable_size(p);
    for (const std::string& pattern : s.patterns) {
      if (!pattern.empty() && memmem(p, n, pattern.data(), pattern.size()) != nullptr) {
        s.hits.fetch_add(1);
      }
    }
  }

 private:
  struct State {
    std::atomic<bool> watching{false};
    std::atomic<int> hits{0};
    std::vector<std::string> patterns;
  };
  static State& Get() {
    static State* state = new State();  // never freed: operator delete reads it
    return *state;
  }
};

// A secret as the system may hold it: in the ANSI code page (GBK), in UTF-8
// and in UTF-16 (little-endian, as in memory).
// Made through the wiping conversions, so that no stale copy in a freed
// block is later found in a block freed by the code under test.
inline std::vector<std::string> SecretForms(const std::string& utf8) {
  std::u16string wide = text::Utf8ToUtf16(utf8);
  std::vector<std::string> forms = {
      std::string(text::AnsiCodec(936).FromUtf8Secret(utf8).str()), utf8,
      std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)};
  WipeString(wide);
  return forms;
}

// Freed blocks holding any of `patterns` while `action` runs.
inline int FreedBlocksHolding(std::vector<std::string> patterns,
                              const std::function<void()>& action) {
  FreedMemoryScan::Watch(std::move(patterns));
  action();
  return FreedMemoryScan::Stop();
}

}  // namespace velumar::testing

#if VELUMAR_OWN_DELETE
// The library's operator new takes its blocks from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  velumar::testing::FreedMemoryScan::Inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  velumar::testing::FreedMemoryScan::Inspect(p);
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
