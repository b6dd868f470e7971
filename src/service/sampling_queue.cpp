#include "service/sampling_queue.h"

#include <sys/eventfd.h>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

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

void SamplingQueue::open_wake(const net::any_io_executor& home) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  wake_.emplace(home, fd);
  wake_fd_ = fd;
}

void SamplingQueue::enqueue(std::unique_ptr<Waiter> waiter) {
  if (!sampling_thread_.joinable())
    sampling_thread_ = std::thread([this] { run_sampling_thread(); });
  {
    const std::lock_guard guard(queue_lock_);
    waiting_.push_back(std::move(waiter));
  }
  queued_.notify_one();
  ++in_flight_;
  await_handed_back();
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
    hand_back(std::move(waiter));
    guard.lock();
  }
}

void SamplingQueue::sample_for(Waiter& waiter) {
  try {
    waiter.snapshot = sampler_(S);
    S = waiter.snapshot;
  } catch (...) {
    waiter.thrown = std::current_exception();
  }
}

void SamplingQueue::hand_back(std::unique_ptr<Waiter> waiter) {
  bool wake = false;
  {
    const std::lock_guard guard(handed_lock_);
    handed_.push_back(std::move(waiter));
    wake = !drain_due_;
    drain_due_ = true;
  }
  // Cannot fail: the counter is read back to zero long before it could fill.
  if (wake) ::eventfd_write(wake_fd_, 1);
}

void SamplingQueue::await_handed_back() {
  if (waiting_for_wake_ || in_flight_ == 0) return;
  waiting_for_wake_ = true;
  wake_->async_wait(net::posix::stream_descriptor::wait_read,
                    [this](const boost::system::error_code& failed) {
                      // Aborted when the queue closes its descriptor: `this` may be gone.
                      if (failed) return;
                      waiting_for_wake_ = false;
                      drain();
                    });
}

void SamplingQueue::drain() {
  eventfd_t ignored = 0;
  ::eventfd_read(wake_fd_, &ignored);  // back to zero, so the next write wakes again
  std::vector<std::unique_ptr<Waiter>> ready;
  {
    const std::lock_guard guard(handed_lock_);
    ready.swap(handed_);
    drain_due_ = false;
  }
  // A resumed request may ask again at once, which may start the wait anew.
  in_flight_ -= ready.size();
  for (const auto& waiter : ready) waiter->resume();
  await_handed_back();
}

net::awaitable<status::StatusPtr> SamplingQueue::next() {
  if (!wake_) open_wake(co_await net::this_coro::executor);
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
