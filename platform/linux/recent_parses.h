// The last few objects parsed on one thread, by the exact bytes they were
// parsed from. Reading a stored seal, showing it and checking it parse the
// same signature and certificate several times, and with OpenSSL 3 a parse
// costs more than the signature check; the copies share the immutable object.
// Each thread has its own, so nothing is shared between threads; a page's
// seals (a few dozen) fit.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace velumar::pki {

template <class T, size_t N = 32>
class RecentParses {
 public:
  // Larger inputs are not kept: the memory held stays small.
  static constexpr size_t kMaxBytes = 64 * 1024;

  const T* Find(std::span<const uint8_t> bytes) const {
    for (const Entry& e : entries_) {
      if (e.value && e.bytes.size() == bytes.size() &&
          std::memcmp(e.bytes.data(), bytes.data(), bytes.size()) == 0) {
        return &*e.value;
      }
    }
    return nullptr;
  }

  void Keep(std::span<const uint8_t> bytes, const T& value) {
    if (bytes.size() > kMaxBytes) return;
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % N;
    e.bytes.assign(bytes.begin(), bytes.end());
    e.value = value;
  }

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    std::optional<T> value;
  };
  std::array<Entry, N> entries_;
  size_t next_ = 0;
};

}  // namespace velumar::pki
