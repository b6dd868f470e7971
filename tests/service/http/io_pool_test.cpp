/*
 * Checks how a pool deals connections to its contexts and when a thread may have itself in sole
 * use. `admit` picks a context and counts a connection there, `leave` takes one off, and SoleUse
 * is granted or refused by that count. While it is held, `admit` passes over the thread.
 */
#include "service/http/io_pool.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

namespace yuntai::service {
namespace {

namespace net = boost::asio;

// Runs `task` on context `index` of `pool` until it stops the pool.
void run_on(IoPool& pool, std::size_t index, std::function<void()> task) {
  // The task is posted first because `run` comes back only after `stop`. It has to run on the
  // context's own thread: SoleUse is given no pool or index and goes by the thread it is built on.
  net::post(pool.context(index), [&pool, task = std::move(task)] {
    task();
    pool.stop();
  });
  pool.run(ServerErrorLog("test"));
}

TEST(IoPool, DealsConnectionsInTurn) {
  IoPool pool(3);
  const std::size_t expected[] = {0, 1, 2, 0, 1};
  for (std::size_t index : expected) EXPECT_EQ(pool.admit(), index);
}

TEST(IoPool, SoleUseOnlyForTheOneConnectionOfAThreadOtherThanTheFirst) {
  const struct {
    const char* name;
    std::size_t context;
    int connections;  // served on that context
    bool granted;
  } cases[] = {
      {"one connection", 1, 1, true},
      {"two connections", 1, 2, false},
      {"no connection", 1, 0, false},
      {"the accept loop's thread", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IoPool pool(2);
    // Admissions that land on the other context are not counted: to put one connection on context
    // 1, `admit` gives 0 and then 1. With zero wanted, nothing is admitted at all.
    for (int i = 0; i < c.connections;) {
      if (pool.admit() == c.context) ++i;
    }
    bool granted = false;
    run_on(pool, c.context, [&] { granted = static_cast<bool>(SoleUse()); });
    EXPECT_EQ(granted, c.granted);
  }
}

TEST(IoPool, NewConnectionsPassOverAThreadInSoleUseUntilItIsGivenUp) {
  IoPool pool(3);
  ASSERT_EQ(pool.admit(), 0u);
  ASSERT_EQ(pool.admit(), 1u);
  std::vector<std::size_t> while_held, after;
  run_on(pool, 1, [&] {
    {
      const SoleUse sole;
      ASSERT_TRUE(sole);
      // After 0 and 1 the turn stands at 2, so passing over 1 gives 2, 0, 2, 0. Once `sole` ends
      // with its block, the turn goes on at 1.
      for (int i = 0; i < 4; ++i) while_held.push_back(pool.admit());
    }
    for (int i = 0; i < 3; ++i) after.push_back(pool.admit());
  });
  EXPECT_EQ(while_held, (std::vector<std::size_t>{2, 0, 2, 0}));
  EXPECT_EQ(after, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(IoPool, AConnectionThatLeavesFreesItsThreadForSoleUse) {
  IoPool pool(2);
  ASSERT_EQ(pool.admit(), 0u);
  ASSERT_EQ(pool.admit(), 1u);
  ASSERT_EQ(pool.admit(), 0u);
  ASSERT_EQ(pool.admit(), 1u);
  // Context 1 held two connections, which would refuse sole use; now one is left.
  pool.leave(1);
  bool granted = false;
  run_on(pool, 1, [&] { granted = static_cast<bool>(SoleUse()); });
  EXPECT_TRUE(granted);
}

}  // namespace
}  // namespace yuntai::service
