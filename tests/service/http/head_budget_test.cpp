/*
 * Checks a shared byte budget and the accounts that draw on it. An account adds up the sizes of
 * its holdings and charges the budget only for the part above its own allowance. An account gives
 * its charge back when it ends, so each budget here is declared before its accounts and outlives
 * them.
 */
#include "service/http/head_budget.h"

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

TEST(HeadBudget, TakesOnlyWhatIsLeft) {
  HeadBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  // A refused take changes nothing: 41 is more than the 40 left, and those 40 can still be taken
  // afterwards.
  EXPECT_FALSE(budget.take(41));
  EXPECT_EQ(budget.available(), 40u);
  EXPECT_TRUE(budget.take(40));
  EXPECT_EQ(budget.available(), 0u);
  budget.give_back(100);
  EXPECT_EQ(budget.available(), 100u);
}

TEST(HeadAccount, ChargesOnlyWhatLiesBeyondTheAllowance) {
  HeadBudget budget(1000);
  HeadAccount account(budget, 100);
  const struct {
    const char* name;
    std::size_t from, to;
    bool granted;
    std::size_t held, charged, available;
  } steps[] = {
      {"within the allowance", 0, 100, true, 100, 0, 1000},
      {"a second holding past it", 0, 50, true, 150, 50, 950},
      {"growth the budget has room for", 100, 1000, true, 1050, 950, 50},
      {"growth past the budget, refused", 50, 200, false, 1050, 950, 50},
      {"shrinking gives back", 1000, 10, true, 60, 0, 1000},
  };
  // The rows build on each other, since account and budget outlive the loop. `from` and `to` are
  // the old and new size of one holding: with 150 held, growing 100 to 1000 holds 1050 and charges
  // 950. Growing 50 to 200 would then charge 1100 of 1000, so it is refused and all three figures
  // stay.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(account.resize(step.from, step.to), step.granted);
    EXPECT_EQ(account.held(), step.held);
    EXPECT_EQ(account.charged(), step.charged);
    EXPECT_EQ(budget.available(), step.available);
  }
}

TEST(HeadAccount, GivesBackItsChargeWhenItEnds) {
  HeadBudget budget(1000);
  {
    HeadAccount account(budget, 100);
    ASSERT_TRUE(account.resize(0, 600));
    EXPECT_EQ(budget.available(), 500u);
  }
  EXPECT_EQ(budget.available(), 1000u);
}

TEST(HeadAccount, OthersNeverReachIntoTheAllowance) {
  HeadBudget budget(1000);
  HeadAccount greedy(budget, 100);
  ASSERT_TRUE(greedy.resize(0, 1100));
  EXPECT_EQ(budget.available(), 0u);
  HeadAccount ordinary(budget, 100);
  EXPECT_TRUE(ordinary.resize(0, 100));
  EXPECT_FALSE(ordinary.resize(100, 101));
}

}  // namespace
}  // namespace yuntai::service
