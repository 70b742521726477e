#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace velumar::memory {
namespace {

// Reservations count while alive: a request passes only while the bytes
// alive plus the request stay within the cap, and dropping, moving or
// shrinking a reservation gives its bytes back exactly once.
TEST(MemoryBudgetTest, ReservationsCountWhileAlive) {
  constexpr size_t kCap = 100;
  Budget budget;
  std::optional<Reservation> a = budget.Reserve(60, kCap);
  ASSERT_TRUE(a);
  EXPECT_FALSE(budget.Reserve(41, kCap)) << "60 + 41 passes the cap";
  EXPECT_EQ(60u, budget.used()) << "a refused request counts nothing";
  std::optional<Reservation> b = budget.Reserve(40, kCap);
  ASSERT_TRUE(b);
  EXPECT_EQ(100u, budget.used());

  Reservation moved = std::move(*b);
  b.reset();
  EXPECT_EQ(100u, budget.used()) << "a moved reservation still counts, once";
  moved.ShrinkTo(10);
  EXPECT_EQ(70u, budget.used());
  moved.ShrinkTo(50);
  EXPECT_EQ(70u, budget.used()) << "a reservation never grows";
  a.reset();
  EXPECT_EQ(10u, budget.used());
  EXPECT_EQ(100u, budget.peak());
  moved = Reservation();
  EXPECT_EQ(0u, budget.used());

  EXPECT_FALSE(budget.Reserve(kCap + 1, kCap));
  EXPECT_FALSE(budget.Reserve(SIZE_MAX, kCap)) << "no overflow past the cap";
}

// A reservation may outlive the budget that issued it.
TEST(MemoryBudgetTest, ReservationOutlivesBudget) {
  std::vector<Reservation> kept;
  {
    Budget budget;
    std::optional<Reservation> r = budget.Reserve(5, 10);
    ASSERT_TRUE(r);
    kept.push_back(std::move(*r));
  }
  kept.clear();  // gives its bytes back to a counter that is still alive
}

}  // namespace
}  // namespace velumar::memory
