// Time as the control sees it: a monotonic clock for elapsed time (which the
// headless host drives virtually) and the calendar conversions of local time.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace velumar::clock {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual int64_t NowMilliseconds() const = 0;
};

// A clock that moves only when told to (tests and the headless host), or,
// once told to follow real time (the desktop host), runs on from its value
// then with the steady clock; Set and Advance still move it.
class ManualClock final : public MonotonicClock {
 public:
  int64_t NowMilliseconds() const override { return following_ ? now_ + Steady() : now_; }
  void Advance(int64_t ms) { now_ += ms; }
  void Set(int64_t ms) { now_ = following_ ? ms - Steady() : ms; }
  void FollowRealTime() {
    if (following_) return;
    now_ -= Steady();
    following_ = true;
  }

 private:
  static int64_t Steady() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t now_ = 0;
  bool following_ = false;
};

// mktime over broken-down local time; no value when the fields make no time.
std::optional<time_t> MakeLocalTime(int year, int month, int day, int hour, int minute, int second);
// The current calendar time.
time_t WallClockNow();
// localtime_r.
std::tm LocalTime(time_t t);

}  // namespace velumar::clock
