#include "service/sampling_queue.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {
namespace {

namespace net = boost::asio;
using status::Status;
using status::StatusPtr;

// Numbers each snapshot one past the previous one, so the chain shows in the result.
StatusPtr next_in_chain(const StatusPtr& previous) {
  auto next = std::make_shared<Status>();
  next->Uptime = previous ? previous->Uptime + 1 : 1;
  return next;
}

// Many requests at once: one sampling at a time, each measured against the snapshot
// handed out just before it, none lost.
TEST(SamplingQueue, SamplesOneAtATimeEachAgainstThePreviousOne) {
  // Before the lock, so that it goes after it: the sampling thread may still be inside
  // its last post to `io` when the request has resumed, until the lock joins it.
  net::io_context io;
  std::atomic<int> inside{0}, most_inside{0};
  SamplingQueue lock([&](const StatusPtr& previous) {
    const int now = ++inside;
    int seen = most_inside.load();
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    --inside;
    return next_in_chain(previous);
  });
  std::mutex got_lock;
  std::set<std::uint64_t> got;
  constexpr int kRequests = 50, kRounds = 20;
  const auto request = [&]() -> net::awaitable<void> {
    for (int round = 0; round < kRounds; ++round) {
      const StatusPtr snapshot = co_await lock.next();
      {
        const std::lock_guard guard(got_lock);
        got.insert(snapshot->Uptime);
      }
      co_await net::post(io, net::use_awaitable);
    }
  };
  for (int i = 0; i < kRequests; ++i) net::co_spawn(io, request(), net::detached);
  io.run();
  EXPECT_EQ(most_inside.load(), 1);
  ASSERT_EQ(got.size(), std::size_t{kRequests * kRounds});
  EXPECT_EQ(*got.begin(), 1u);
  EXPECT_EQ(*got.rbegin(), std::uint64_t{kRequests * kRounds});
}

// The thread that serves connections must never block: every sampling runs on the
// sampling thread, and the request resumes where it asked.
TEST(SamplingQueue, SamplesOnItsOwnThreadAndResumesTheRequestWhereItAsked) {
  net::io_context io;  // outlives the lock, whose sampling thread posts to it
  std::thread::id sampled_on;
  SamplingQueue lock([&](const StatusPtr& previous) {
    sampled_on = std::this_thread::get_id();
    return next_in_chain(previous);
  });
  std::thread::id resumed_on;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        co_await lock.next();
        resumed_on = std::this_thread::get_id();
      },
      net::detached);
  io.run();
  EXPECT_NE(sampled_on, std::thread::id());
  EXPECT_NE(sampled_on, std::this_thread::get_id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(SamplingQueue, ThrowingSampleReachesItsRequestAndLeavesThePreviousSnapshot) {
  net::io_context io;  // outlives the lock, whose sampling thread posts to it
  int calls = 0;
  SamplingQueue lock([&](const StatusPtr& previous) {
    if (++calls == 2) throw std::runtime_error("sampler broke");
    return next_in_chain(previous);
  });
  std::vector<std::string> seen;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          try {
            seen.push_back(std::to_string((co_await lock.next())->Uptime));
          } catch (const std::exception& e) {
            seen.push_back(e.what());
          }
        }
      },
      net::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "sampler broke", "2"}));
}

}  // namespace
}  // namespace yuntai::service
