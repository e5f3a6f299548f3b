// The reserve that the report of exhausted memory lives on.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(MemoryBudgetReserve, IsCountedFromWhatIsHeldWhenTheCapIsFirstHit) {
  // Long arguments are held before -Xmx1 caps the rest of the run.
  MemoryBudget budget;
  ASSERT_TRUE(budget.acquire(100'000));
  budget.setCap(1);
  EXPECT_FALSE(budget.acquire(16));
  ASSERT_TRUE(budget.reserveReleased());
  EXPECT_TRUE(budget.acquire(MemoryBudget::kReserve));  // the whole reserve, over what is held
  EXPECT_FALSE(budget.acquire(1));
  // The limit is set once: later refusals and memory given back do not move it.
  budget.release(MemoryBudget::kReserve);
  EXPECT_FALSE(budget.acquire(MemoryBudget::kReserve + 1));
  EXPECT_TRUE(budget.acquire(MemoryBudget::kReserve));
  EXPECT_EQ(budget.used(), 100'000 + MemoryBudget::kReserve);
}

TEST(MemoryBudgetReserve, BelowTheCapTheCapIsWhereTheReserveBegins) {
  MemoryBudget budget;
  budget.setCap(4096);
  ASSERT_TRUE(budget.acquire(1000));
  EXPECT_FALSE(budget.acquire(1'000'000));  // one large request passes the cap
  EXPECT_TRUE(budget.acquire(4096 - 1000 + MemoryBudget::kReserve));
  EXPECT_FALSE(budget.acquire(1));
}

}  // namespace
}  // namespace kestrel
