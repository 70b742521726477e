/*
 * Keeps the request handler's two in-memory guards, both keyed by text and locked by their own
 * mutex. The limiter refills a client's tokens from the time passed at each call, so it needs no
 * timer. The lockout collects failure times per name and turns enough recent ones into a lock.
 */
#include "server/core/limits.h"

#include <algorithm>

namespace velumar::server {
namespace {
constexpr size_t kPruneAbove = 4096;
}

bool RateLimiter::Allow(std::string_view client, int64_t nowMs) {
  if (rate_ <= 0) return true;
  std::lock_guard lock(mutex_);
  if (buckets_.size() > kPruneAbove) {
    // Addresses whose bucket has filled up again carry no state worth keeping.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      double refilled = it->second.tokens + static_cast<double>(nowMs - it->second.lastMs) * rate_ / 1000.0;
      // Dropping a full bucket changes nothing for its client, because a new one starts full too.
      it = refilled >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  auto [it, fresh] = buckets_.try_emplace(std::string(client));
  Bucket& bucket = it->second;
  if (fresh) {
    bucket.tokens = burst_;
  } else {
    double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - bucket.lastMs));
    // At rate 20, 100 ms add 2 tokens, never beyond burst_.
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * rate_ / 1000.0);
  }
  bucket.lastMs = nowMs;
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

bool LoginLockout::Locked(std::string_view name, int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = names_.find(std::string(name));
  return it != names_.end() && it->second.lockedUntil > now;
}

void LoginLockout::Failed(std::string_view name, int64_t now) {
  std::lock_guard lock(mutex_);
  Entry& entry = names_[std::string(name)];
  while (!entry.failures.empty() && entry.failures.front() <= now - kWindowSeconds) {
    entry.failures.pop_front();
  }
  entry.failures.push_back(now);
  if (entry.failures.size() >= kFailures) {
    entry.lockedUntil = now + kWindowSeconds;
    // Cleared so that, once the lock ends, a new one again takes kFailures wrong passwords.
    entry.failures.clear();
  }
}

void LoginLockout::Succeeded(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = names_.find(std::string(name));
  if (it != names_.end()) names_.erase(it);
}

}  // namespace velumar::server
