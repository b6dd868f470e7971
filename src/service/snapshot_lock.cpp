#include "service/snapshot_lock.h"

#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/io_pool.h"

namespace yuntai::service {

namespace net = boost::asio;

SnapshotLock::~SnapshotLock() {
  if (!sampling_thread_.joinable()) return;
  keep_running_.reset();
  sampling_thread_.join();
}

net::io_context& SnapshotLock::sampling_context() {
  std::call_once(started_, [this] {
    keep_running_.emplace(sampling_.get_executor());
    sampling_thread_ = std::thread([this] { sampling_.run(); });
  });
  return sampling_;
}

status::StatusPtr SnapshotLock::sample_held() {
  struct Release {
    SnapshotLock& lock;
    ~Release() { lock.release(); }
  } release{*this};
  status::StatusPtr snapshot = sampler_(S);
  S = snapshot;
  return snapshot;
}

void SnapshotLock::release() {
  {
    const std::lock_guard guard(state_lock_);
    held_ = false;
  }
  released_.notify_one();
}

net::awaitable<status::StatusPtr> SnapshotLock::next() {
  // The cheap way, with no thread to wake: sampling right here, where it can hold up
  // no other connection.
  if (const SoleUse sole; sole) {
    std::unique_lock guard(state_lock_);
    if (!held_ && queued_ == 0) {
      held_ = true;
      guard.unlock();
      co_return sample_held();
    }
  }
  {
    const std::lock_guard guard(state_lock_);
    ++queued_;
  }
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this](auto done) {
        const auto home = net::get_associated_executor(done);
        net::post(sampling_context(), [this, home, done = std::move(done)]() mutable {
          {
            // Only the sampling thread waits here, for a request sampling on its own.
            std::unique_lock guard(state_lock_);
            released_.wait(guard, [this] { return !held_; });
            held_ = true;
            --queued_;
          }
          std::exception_ptr thrown;
          status::StatusPtr snapshot;
          try {
            snapshot = sample_held();
          } catch (...) {
            thrown = std::current_exception();
          }
          // The request resumes on its own thread; this one goes on to the next in line,
          // keeping no share of the exception: the request's thread frees it.
          net::post(home, [done = std::move(done), thrown = std::move(thrown),
                           snapshot = std::move(snapshot)]() mutable {
            std::move(done)(std::move(thrown), std::move(snapshot));
          });
        });
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
