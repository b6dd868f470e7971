// The head budget, each connection's account of it, and the read buffer charged to
// that account.

#include "service/http/head_budget.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace yuntai::service {

// ---- Head budget ----

namespace {

// A refused take removes nothing: after 60 of 100, asking for 41 fails and the full 40 remain,
// which a request for exactly 40 may then use up.
TEST(HeadBudget, TakesOnlyWhatIsLeft) {
  HeadBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(41));
  EXPECT_EQ(budget.available(), 40u);
  EXPECT_TRUE(budget.take(40));
  EXPECT_EQ(budget.available(), 0u);
  budget.give_back(100);
  EXPECT_EQ(budget.available(), 100u);
}

// The steps share one account, so each starts from the totals the previous one left, and their
// order matters. The charge is what is held in total beyond 100: growing one holding from 100 to
// 1000 beside another of 50 makes 1050 held and 950 charged. Growing the 50 to 200 would need 150
// more with 50 left, so it is refused and no figure changes.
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
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(account.resize(step.from, step.to), step.granted);
    EXPECT_EQ(account.held(), step.held);
    EXPECT_EQ(account.charged(), step.charged);
    EXPECT_EQ(budget.available(), step.available);
  }
}

// The account ends without shrinking its holding first, so its destructor must return the 500
// charged for 600 held. The budget has to outlive its accounts.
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
  // 1100 is the allowance of 100 plus the whole budget, the most this account can hold.
  ASSERT_TRUE(greedy.resize(0, 1100));
  EXPECT_EQ(budget.available(), 0u);
  HeadAccount ordinary(budget, 100);
  EXPECT_TRUE(ordinary.resize(0, 100));
  // Byte 101 is the first that needs the budget, which is empty.
  EXPECT_FALSE(ordinary.resize(100, 101));
}

}  // namespace

// ---- Read buffer ----

namespace {

// Room is prepared before the copy and committed after it, since only committed bytes count as
// contents. A refused prepare throws before anything is written.
void append(ReadBuffer& buffer, std::string_view text) {
  const auto room = buffer.prepare(text.size());
  std::memcpy(room.data(), text.data(), text.size());
  buffer.commit(text.size());
}

std::string contents(const ReadBuffer& buffer) {
  const auto bytes = buffer.data();
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(ReadBuffer, GrowsByDoublingOrToWhatIsAskedAndChargesItsStorage) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  ReadBuffer buffer(account, 1 << 20);
  const struct {
    std::size_t prepared;
    std::size_t capacity;
  } steps[] = {{512, 512}, {512, 1024}, {100, 2048}, {5000, 6124}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.prepared);
    append(buffer, std::string(step.prepared, 'x'));
    EXPECT_EQ(buffer.capacity(), step.capacity);
    // The account holds the capacity, not the bytes in use: 2048 after the third step, though only
    // 1124 are filled.
    EXPECT_EQ(account.held(), step.capacity);
  }
  EXPECT_EQ(buffer.size(), 512u + 512 + 100 + 5000);
}

TEST(ReadBuffer, KeepsUnconsumedBytesAcrossGrowthAndCompaction) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  ReadBuffer buffer(account, 1 << 20);
  append(buffer, "GET / HTTP/1.1\r\n");
  buffer.consume(4);
  append(buffer, std::string(600, 'a'));  // grows
  EXPECT_EQ(contents(buffer), "/ HTTP/1.1\r\n" + std::string(600, 'a'));
  buffer.consume(buffer.size() - 3);
  append(buffer, std::string(buffer.capacity() - 3, 'b'));  // fits once compacted
  // The expected length uses the capacity after the append, so had the buffer grown instead of
  // moving its three bytes to the front, the comparison would fail.
  EXPECT_EQ(contents(buffer), "aaa" + std::string(buffer.capacity() - 3, 'b'));
}

TEST(ReadBuffer, RefusesGrowthPastTheMaximumOrTheBudgetAndKeepsItsBytes) {
  HeadBudget budget(1024);
  HeadAccount account(budget, 1024);
  ReadBuffer buffer(account, 4096);
  append(buffer, std::string(2048, 'a'));  // the allowance and the whole budget
  EXPECT_EQ(budget.available(), 0u);
  // The maximum of 4096 would still allow this byte; the empty budget refuses it.
  EXPECT_THROW(buffer.prepare(1), std::length_error);
  EXPECT_EQ(contents(buffer), std::string(2048, 'a'));
  EXPECT_EQ(account.held(), 2048u);

  HeadBudget roomy(1 << 20);
  HeadAccount other(roomy, 0);
  // Here the budget has ample room, so the refusal comes from the maximum of 1000 alone.
  ReadBuffer small(other, 1000);
  append(small, std::string(1000, 'c'));
  EXPECT_THROW(small.prepare(1), std::length_error);
  EXPECT_EQ(small.size(), 1000u);
}

TEST(ReadBuffer, ShrinkAndReleaseGiveTheStorageBack) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  {
    ReadBuffer buffer(account, 1 << 20);
    append(buffer, std::string(300'000, 'a'));  // mapped storage
    buffer.consume(300'000 - 10);
    buffer.shrink_to(4096);
    EXPECT_EQ(buffer.capacity(), 4096u);
    EXPECT_EQ(account.held(), 4096u);
    EXPECT_EQ(contents(buffer), std::string(10, 'a'));
    buffer.shrink_to(0);
    EXPECT_EQ(buffer.capacity(), 10u);  // the contents stay
    // Unlike shrinking, release drops the unread bytes too, and the buffer can be filled again
    // afterwards.
    buffer.release();
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(account.held(), 0u);
    append(buffer, std::string(200'000, 'b'));
  }
  // The buffer was destroyed while holding 200,000 bytes, so its destructor settles the account,
  // which must therefore outlive it.
  EXPECT_EQ(account.held(), 0u);
  EXPECT_EQ(budget.available(), std::size_t{1} << 20);
}

}  // namespace

}  // namespace yuntai::service
