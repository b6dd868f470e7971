#pragma once
// A lock for coroutines: a request that finds it held waits in line without holding a
// thread, so the other connections' reading and writing go on meanwhile.

#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {

class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Resumes once the caller holds the lock; waiters are served first come, first served.
  boost::asio::awaitable<void> lock();

  // Hands the lock to the next waiter, if any, else frees it.
  void unlock();

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;  // where the waiting coroutine resumes
    boost::asio::any_completion_handler<void()> resume;
  };
  static void wake(Waiter waiter);

  std::mutex state_lock_;  // guards the two fields below, never held while resuming
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

// Unlocks on every way out of a scope.
class AsyncLockGuard {
 public:
  explicit AsyncLockGuard(AsyncLock& lock) : lock_(lock) {}
  ~AsyncLockGuard() { lock_.unlock(); }
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;

 private:
  AsyncLock& lock_;
};

}  // namespace yuntai::service
