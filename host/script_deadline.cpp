/*
 * Limits how long a page's scripts may run, using a watchdog thread beside the main one. One mutex
 * guards the time count and the stop flag; the other, the state lock, says who may touch the host,
 * and the main thread gives it up while script runs. Once time is up the watchdog first leaves the
 * main thread a chance to stop by itself, then takes the state lock if it can and ends the
 * process.
 */
#include "host/script_deadline.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace velumar::host {

// Whole seconds only: a limit of 1500 ms is reported as 1 s.
std::string TimedOutLine(std::chrono::milliseconds limit) {
  return "velumar-host: stopped: the page's scripts ran longer than " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         " s (--script-seconds)";
}

ScriptDeadline::ScriptDeadline(std::chrono::milliseconds limit, std::function<void()> whenStuck)
    : limit_(limit), whenStuck_(std::move(whenStuck)) {}

ScriptDeadline::~ScriptDeadline() { Stop(); }

void ScriptDeadline::Start() {
  if (watchdog_.joinable()) return;
  state_.lock();
  held_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    since_ = Clock::now();
    stopping_ = false;
  }
  watchdog_ = std::thread([this] { Watch(); });
}

void ScriptDeadline::Stop() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the state lock is released, so a watchdog that then gets the lock finds the flag
    // and leaves.
    stopping_ = true;
  }
  changed_.notify_all();
  if (held_) {
    held_ = false;
    state_.unlock();  // a watchdog waiting for it sees `stopping_` and gives it back
  }
  watchdog_.join();
}

void ScriptDeadline::BeginWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Waits nest and only the outermost stops the count. With a 10 s limit, 4 s of script and a 60 s
  // dialog leave 6 s.
  if (waits_++ == 0) used_ += Clock::now() - since_;
}

void ScriptDeadline::EndWait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waits_ == 0) return;
    if (--waits_ == 0) since_ = Clock::now();
  }
  // The watchdog sleeps without a timeout during a wait, so it must be woken to count again.
  changed_.notify_all();
}

bool ScriptDeadline::EnterScript() {
  if (!held_) return false;
  held_ = false;
  state_.unlock();
  return true;
}

void ScriptDeadline::LeaveScript(bool released) {
  if (!released || held_) return;
  state_.lock();
  held_ = true;
}

bool ScriptDeadline::EnterHost() {
  // False for a nested call, so the inner scope does not release a lock the outer one still needs.
  if (held_ || !watchdog_.joinable()) return false;
  state_.lock();
  held_ = true;
  return true;
}

void ScriptDeadline::LeaveHost(bool taken) {
  if (!taken || !held_) return;
  held_ = false;
  state_.unlock();
}

void ScriptDeadline::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (waits_ > 0) {
      changed_.wait(lock);
      continue;
    }
    const Clock::duration left = limit_ - (used_ + (Clock::now() - since_));
    if (left <= Clock::duration::zero()) break;
    changed_.wait_for(lock, left);
  }
  if (stopping_) return;
  expired_ = true;
  // The main thread stops at its next check point and ends the run itself.
  if (changed_.wait_for(lock, kNoticeTime, [this] { return stopping_; })) return;
  // The mutex is let go while waiting for the state lock, or Stop would block on it and never
  // release that lock.
  lock.unlock();
  const bool owned = state_.try_lock_for(kLockTime);
  lock.lock();
  if (stopping_) {
    if (owned) state_.unlock();
    return;
  }
  lock.unlock();
  std::fflush(stdout);
  const std::string line = TimedOutLine(limit_) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Without the lock the main thread is inside the host and its state cannot
  // be touched safely: the process ends without the clean-up.
  if (owned && whenStuck_) {
    try {
      whenStuck_();
    } catch (...) {
      std::fputs("velumar-host: the clean-up after the time limit failed\n", stderr);
    }
  }
  // _exit does not flush stdio buffers, so output from the clean-up would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kTimedOutStatus);
}

}  // namespace velumar::host
