// The time limit of a page's scripts. A watchdog thread counts the time the
// host spends running (waits for the user in a dialog, message box or menu do
// not count) and marks the limit reached; the host's check points (every call
// from script into the host, every script, timer and event it starts) then
// stop the page and the host ends through its normal clean-up.
//
// A script that calls nothing (`while (true) {}`) reaches no check point. For
// it the watchdog uses the host-state lock: the main thread holds it whenever
// it is not running script, so once the watchdog holds it the main thread is
// inside the engine and cannot touch host or control state any more (it
// blocks at its next call into the host). The watchdog then runs the
// clean-up it was given and ends the process with the time-out status.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velumar::host {

// The exit status of a run stopped by the time limit (as timeout(1) uses).
inline constexpr int kTimedOutStatus = 124;

class ScriptDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  // `whenStuck` runs on the watchdog thread, with the host-state lock held,
  // when the main thread does not reach a check point after the limit.
  ScriptDeadline(std::chrono::milliseconds limit, std::function<void()> whenStuck);
  ~ScriptDeadline();
  ScriptDeadline(const ScriptDeadline&) = delete;
  ScriptDeadline& operator=(const ScriptDeadline&) = delete;

  // Main thread: takes the host-state lock and starts counting.
  void Start();
  // Main thread: stops the watchdog and gives the lock back.
  void Stop();
  bool expired() const { return expired_.load(); }
  std::chrono::milliseconds limit() const { return limit_; }

  // Waits for the user: the time between does not count (they nest).
  void BeginWait();
  void EndWait();

  // Main thread, around running script: gives the host-state lock back while
  // script runs and takes it again after. Leave with what Enter returned.
  bool EnterScript();
  void LeaveScript(bool released);
  // Main thread, around a call from script into the host.
  bool EnterHost();
  void LeaveHost(bool taken);

  // How long the main thread may take to reach a check point after the limit,
  // and how long the watchdog then waits for the host-state lock.
  static constexpr std::chrono::milliseconds kNoticeTime{1000};
  static constexpr std::chrono::milliseconds kLockTime{10000};

 private:
  void Watch();

  const std::chrono::milliseconds limit_;
  std::function<void()> whenStuck_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::duration used_{};
  Clock::time_point since_{};
  int waits_ = 0;
  bool stopping_ = false;
  std::atomic<bool> expired_{false};
  std::timed_mutex state_;
  bool held_ = false;  // main thread only: it holds state_
  std::thread watchdog_;
};

// The line a run stopped by the time limit ends with.
std::string TimedOutLine(std::chrono::milliseconds limit);

}  // namespace velumar::host
