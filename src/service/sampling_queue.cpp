#include "service/sampling_queue.h"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {

namespace net = boost::asio;

SamplingQueue::SamplingQueue(Sampler sampler) : sampler_(std::move(sampler)) {}

SamplingQueue::~SamplingQueue() {
  {
    const std::lock_guard guard(queue_lock_);
    stopping_ = true;
  }
  queued_.notify_one();
  if (sampling_thread_.joinable()) sampling_thread_.join();
}

void SamplingQueue::enqueue(std::unique_ptr<Waiter> waiter) {
  if (!sampling_thread_.joinable())
    sampling_thread_ = std::thread([this] { run_sampling_thread(); });
  {
    const std::lock_guard guard(queue_lock_);
    waiting_.push_back(std::move(waiter));
  }
  queued_.notify_one();
}

void SamplingQueue::run_sampling_thread() {
  std::unique_lock guard(queue_lock_);
  for (;;) {
    queued_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::unique_ptr<Waiter> waiter = std::move(waiting_.front());
    waiting_.pop_front();
    guard.unlock();
    sample_for(*waiter);
    waiter.reset();
    guard.lock();
  }
}

void SamplingQueue::sample_for(Waiter& waiter) {
  std::exception_ptr thrown;
  status::StatusPtr snapshot;
  try {
    snapshot = sampler_(S);
    S = snapshot;
  } catch (...) {
    thrown = std::current_exception();
  }
  // Posts in a row to a sleeping reactor wake it once.
  waiter.hand_back(std::move(thrown), std::move(snapshot));
}

net::awaitable<status::StatusPtr> SamplingQueue::next() {
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this](auto done) {
        // Once the request is queued it may be answered and its frame, which holds this
        // function object, gone before this returns: nothing here is read after that.
        enqueue(std::make_unique<WaiterFor<decltype(done)>>(std::move(done)));
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
