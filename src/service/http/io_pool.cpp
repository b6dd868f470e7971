#include "service/http/io_pool.h"

#include <exception>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

namespace yuntai::service {

namespace net = boost::asio;

unsigned service_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : (hardware > 8 ? 8 : hardware);
}

IoPool::IoPool(unsigned threads) {
  for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) {
    contexts_.push_back(std::make_unique<net::io_context>(1));
    keep_running_.push_back(net::make_work_guard(*contexts_.back()));
    // A timer makes the context's reactor now (its epoll, wake-up and timer
    // descriptors) rather than with its first connection, so that the descriptors
    // serving holds besides the connections are all open once the pool is built.
    net::steady_timer{*contexts_.back()};
  }
}

net::io_context& IoPool::next() {
  return *contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::run(const ServerErrorLog& errors) {
  const auto run_one = [&errors](net::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        errors.write(std::string("http: unexpected failure: ") + e.what());
      } catch (...) {
        errors.write("http: unexpected failure");
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([&run_one, &io = *contexts_[i]] { run_one(io); });
  }
  run_one(first());
  for (auto& thread : threads) thread.join();
}

void IoPool::stop() {
  for (auto& io : contexts_) io->stop();
}

}  // namespace yuntai::service
