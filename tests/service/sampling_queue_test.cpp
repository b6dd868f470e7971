#include "service/sampling_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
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

// Each request gets the sampling taken in its turn, whether its answer went back alone
// or in a batch with others.
TEST(SamplingQueue, AnswersEachRequestWithTheSamplingTakenInItsTurn) {
  for (const int requests : {1, 4, 5, 6, 40}) {
    SCOPED_TRACE(requests);
    net::io_context io;  // outlives the queue, whose sampling thread posts to it
    SamplingQueue queue(next_in_chain);
    std::vector<std::uint64_t> got(requests);
    for (int i = 0; i < requests; ++i) {
      net::co_spawn(
          io, [&, i]() -> net::awaitable<void> { got[i] = (co_await queue.next())->Uptime; },
          net::detached);
    }
    io.run();
    for (int i = 0; i < requests; ++i) EXPECT_EQ(got[i], std::uint64_t(i) + 1) << "request " << i;
  }
}

// Samplings that wait at their gate until the test opens it: the first, so that every
// request is queued before anything is sampled, and one more. A gate left shut for 10 s
// counts as a fault, lets its sampling go on and stops `io`, so that a fault fails the
// test instead of hanging it.
class Gates {
 public:
  Gates(std::set<int> shut, net::io_context& io) : shut_(std::move(shut)), io_(io) {}
  void pass(int sampling) {
    std::unique_lock guard(lock_);
    if (!opened_.wait_for(guard, std::chrono::seconds(10),
                          [&] { return !shut_.contains(sampling); })) {
      ++stuck_;
      io_.stop();
    }
  }
  void open(int sampling) {
    {
      const std::lock_guard guard(lock_);
      shut_.erase(sampling);
    }
    opened_.notify_all();
  }
  int stuck() {
    const std::lock_guard guard(lock_);
    return stuck_;
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  std::set<int> shut_;
  net::io_context& io_;
  int stuck_ = 0;
};

// A sampling that does not end holds up only the requests behind it: those sampled before
// it are answered meanwhile. While fewer than 4 wait behind a sampling its answer goes
// back at once: with the timer that hands back held answers set beyond the test's time,
// a held one would never come. While many wait, a batch being gathered goes back without
// the stuck sampling, also when it was begun after a slow sampling that no new request
// followed. The stuck one ends only once all before it have been answered.
TEST(SamplingQueue, AStuckSamplingHoldsUpOnlyTheRequestsBehindIt) {
  struct Case {
    int requests;
    int stuck;          // the sampling that waits until all before it are answered
    int slow;           // a sampling that takes 5 ms, or 0
    bool release_held;  // whether held answers go back after 2 ms, or never in the test
  };
  for (const Case c : {Case{2, 2, 0, false}, Case{3, 3, 0, false}, Case{10, 6, 0, true},
                       Case{40, 20, 0, true}, Case{40, 17, 0, true}, Case{40, 20, 10, true}}) {
    SCOPED_TRACE(::testing::Message() << c.requests << " requests, sampling " << c.stuck
                                      << " stuck, " << c.slow << " slow");
    net::io_context io;  // outlives the queue, whose sampling thread posts to it
    Gates gates({1, c.stuck}, io);
    int sampled = 0;
    SamplingQueue::Batching batching;
    if (!c.release_held) batching.release_after = std::chrono::hours(1);
    SamplingQueue queue(
        [&](const StatusPtr& previous) {
          gates.pass(++sampled);
          if (sampled == c.slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return next_in_chain(previous);
        },
        batching);
    int answered = 0;
    std::vector<std::uint64_t> got(c.requests);
    for (int i = 0; i < c.requests; ++i) {
      net::co_spawn(
          io,
          [&, i]() -> net::awaitable<void> {
            got[i] = (co_await queue.next())->Uptime;
            if (++answered == c.stuck - 1) gates.open(c.stuck);
          },
          net::detached);
    }
    net::post(io, [&] { gates.open(1); });  // after every request has been queued
    io.run();
    EXPECT_EQ(gates.stuck(), 0);
    EXPECT_EQ(answered, c.requests);
    for (int i = 0; i < c.requests; ++i) EXPECT_EQ(got[i], std::uint64_t(i) + 1) << "request " << i;
  }
}

// A request whose client has reset or closed both ways by its turn is not sampled, and S
// stays the snapshot of the request before it; a client that only stopped writing may
// still read its answer and gets one.
TEST(SamplingQueue, SkipsTheSamplingOfARequestWhoseClientHasGone) {
  struct Case {
    const char* client;
    int (*leave)(int peer);
    bool sampled;
  };
  const Case cases[] = {
      {"still there", [](int) { return 0; }, true},
      {"closed", [](int peer) { return ::close(peer); }, false},
      {"stopped writing", [](int peer) { return ::shutdown(peer, SHUT_WR); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(c.leave(ends[1]), 0);
    net::io_context io;  // outlives the queue, whose sampling thread posts to it
    int samplings = 0;
    SamplingQueue queue([&](const StatusPtr& previous) {
      ++samplings;
      return next_in_chain(previous);
    });
    StatusPtr before, asked, after;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          before = co_await queue.next();
          asked = co_await queue.next(ends[0]);
          after = co_await queue.next();
        },
        net::detached);
    io.run();
    ::close(ends[0]);
    if (c.leave != cases[1].leave) ::close(ends[1]);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(asked != nullptr, c.sampled);
    EXPECT_EQ(samplings, c.sampled ? 3 : 2);
    EXPECT_EQ(after->Uptime, before->Uptime + (c.sampled ? 2u : 1u));
  }
}

}  // namespace
}  // namespace yuntai::service
