// A budget of bytes shared by the holders of large allocations (decoded seal
// pictures): a holder reserves what it is about to allocate, and gets a
// reservation only while the total stays within the cap. The reservation
// gives its bytes back when it is dropped, so the budget always counts what
// is alive. Reservations may outlive the budget that issued them.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace velumar::memory {

namespace budget_internal {
struct Counter {
  std::atomic<size_t> used{0};
  std::atomic<size_t> peak{0};
};
}  // namespace budget_internal

class Reservation {
 public:
  Reservation() = default;
  ~Reservation() { Release(); }
  Reservation(Reservation&& other) noexcept
      : counter_(std::move(other.counter_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  Reservation& operator=(Reservation&& other) noexcept {
    if (this != &other) {
      Release();
      counter_ = std::move(other.counter_);
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  size_t bytes() const { return bytes_; }
  // Gives back what is reserved beyond `bytes` (a reservation never grows).
  void ShrinkTo(size_t bytes) {
    if (!counter_ || bytes >= bytes_) return;
    counter_->used.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
  }
  void Release() {
    if (counter_) counter_->used.fetch_sub(bytes_);
    counter_.reset();
    bytes_ = 0;
  }

 private:
  friend class Budget;
  Reservation(std::shared_ptr<budget_internal::Counter> counter, size_t bytes)
      : counter_(std::move(counter)), bytes_(bytes) {}
  std::shared_ptr<budget_internal::Counter> counter_;
  size_t bytes_ = 0;
};

class Budget {
 public:
  Budget() : counter_(std::make_shared<budget_internal::Counter>()) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // A reservation of `bytes` when the bytes alive plus `bytes` stay within
  // `cap`; nothing otherwise (and nothing is counted).
  std::optional<Reservation> Reserve(size_t bytes, size_t cap) {
    size_t used = counter_->used.load();
    do {
      if (bytes > cap || used > cap - bytes) return std::nullopt;
    } while (!counter_->used.compare_exchange_weak(used, used + bytes));
    size_t peak = counter_->peak.load();
    while (used + bytes > peak && !counter_->peak.compare_exchange_weak(peak, used + bytes)) {
    }
    return Reservation(counter_, bytes);
  }
  // Bytes reserved now, and the most ever reserved at once.
  size_t used() const { return counter_->used.load(); }
  size_t peak() const { return counter_->peak.load(); }

 private:
  std::shared_ptr<budget_internal::Counter> counter_;
};

}  // namespace velumar::memory
