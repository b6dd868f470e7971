#include "service/http/io_pool.h"

#include <exception>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

namespace yuntai::service {

namespace net = boost::asio;

namespace {

// The load of the context the calling thread runs; null on the accept loop's thread
// and on threads outside the pool.
thread_local std::atomic<unsigned>* current_load = nullptr;

}  // namespace

unsigned service_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : (hardware > 8 ? 8 : hardware);
}

IoPool::IoPool(unsigned threads) {
  for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) {
    contexts_.push_back(std::make_unique<Context>());
    keep_running_.push_back(net::make_work_guard(contexts_.back()->io));
    // A timer makes the context's reactor now (its epoll, wake-up and timer
    // descriptors) rather than with its first connection, so that the descriptors
    // serving holds besides the connections are all open once the pool is built.
    net::steady_timer{contexts_.back()->io};
  }
}

std::size_t IoPool::admit() noexcept {
  for (;;) {
    const std::size_t index = turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
    std::atomic<unsigned>& load = contexts_[index]->load;
    unsigned seen = load.load(std::memory_order_relaxed);
    while ((seen & kSoleUse) == 0) {
      if (load.compare_exchange_weak(seen, seen + kOneConnection, std::memory_order_acq_rel)) {
        return index;
      }
    }
    // Held in sole use: on to the next. The first context is never held, so this ends.
  }
}

void IoPool::leave(std::size_t index) noexcept {
  contexts_[index]->load.fetch_sub(kOneConnection, std::memory_order_acq_rel);
}

SoleUse::SoleUse() noexcept {
  if (current_load == nullptr) return;
  unsigned alone = IoPool::kOneConnection;
  if (current_load->compare_exchange_strong(alone, alone | IoPool::kSoleUse,
                                            std::memory_order_acq_rel)) {
    held_ = current_load;
  }
}

bool SoleUse::available() noexcept {
  return current_load != nullptr &&
         current_load->load(std::memory_order_acquire) == IoPool::kOneConnection;
}

SoleUse::~SoleUse() {
  if (held_ != nullptr) held_->fetch_and(~IoPool::kSoleUse, std::memory_order_acq_rel);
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
    threads.emplace_back([&run_one, &context = *contexts_[i]] {
      current_load = &context.load;
      run_one(context.io);
    });
  }
  run_one(first());
  for (auto& thread : threads) thread.join();
}

void IoPool::stop() {
  for (auto& context : contexts_) context->io.stop();
}

}  // namespace yuntai::service
