// In-memory guards of the request handler: a token bucket per client address,
// and the lock a name gets after repeated wrong passwords.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velumar::server {

// Allows `rate` requests a second per address with bursts of `burst`.
// A rate of 0 turns the limit off.
class RateLimiter {
 public:
  RateLimiter(double rate, double burst) : rate_(rate), burst_(burst) {}
  // True when the request may go ahead; `nowMs` is a monotonic clock.
  bool Allow(std::string_view client, int64_t nowMs);

 private:
  struct Bucket {
    double tokens = 0;
    int64_t lastMs = 0;
  };
  double rate_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// Five wrong passwords for one name within 15 minutes lock that name for 15
// minutes.
class LoginLockout {
 public:
  static constexpr size_t kFailures = 5;
  static constexpr int64_t kWindowSeconds = 15 * 60;

  bool Locked(std::string_view name, int64_t now);
  void Failed(std::string_view name, int64_t now);
  void Succeeded(std::string_view name);

 private:
  struct Entry {
    std::deque<int64_t> failures;
    int64_t lockedUntil = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> names_;
};

}  // namespace velumar::server
