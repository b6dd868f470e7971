#include "service/async_lock.h"

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

namespace net = boost::asio;

// Many coroutines on several threads: never two inside at once, and each gets its turn.
TEST(AsyncLock, AdmitsOneCoroutineAtATime) {
  net::io_context io;
  AsyncLock lock;
  std::atomic<int> inside{0}, most_inside{0}, done{0};
  const auto worker = [&]() -> net::awaitable<void> {
    for (int round = 0; round < 20; ++round) {
      co_await lock.lock();
      const AsyncLockGuard held(lock);
      const int now = ++inside;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
      co_await net::post(io, net::use_awaitable);  // let others try while it is held
      --inside;
    }
    ++done;
  };
  constexpr int kWorkers = 50;
  for (int i = 0; i < kWorkers; ++i) net::co_spawn(io, worker(), net::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kWorkers);
  EXPECT_EQ(most_inside.load(), 1);
}

}  // namespace
}  // namespace yuntai::service
