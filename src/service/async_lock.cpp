#include "service/async_lock.h"

namespace yuntai::service {

void AsyncLock::wake(Waiter waiter) {
  boost::asio::post(waiter.executor, [resume = std::move(waiter.resume)]() mutable {
    std::move(resume)();
  });
}

boost::asio::awaitable<void> AsyncLock::lock() {
  {
    const std::lock_guard guard(state_lock_);
    if (!held_) {
      held_ = true;
      co_return;
    }
  }
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this](auto handler) {
        Waiter waiter{boost::asio::get_associated_executor(handler), std::move(handler)};
        std::unique_lock guard(state_lock_);
        if (held_) {
          waiters_.push_back(std::move(waiter));
          return;
        }
        // Freed between the first look and now: take it and resume at once.
        held_ = true;
        guard.unlock();
        wake(std::move(waiter));
      },
      boost::asio::use_awaitable);
}

void AsyncLock::unlock() {
  std::unique_lock guard(state_lock_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  guard.unlock();
  // The lock passes to `next` still held; it resumes on its own executor.
  wake(std::move(next));
}

}  // namespace yuntai::service
