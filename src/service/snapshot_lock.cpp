#include "service/snapshot_lock.h"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/io_pool.h"

namespace yuntai::service {

namespace net = boost::asio;

namespace {

thread_local bool on_sampling_thread = false;

}  // namespace

SnapshotLock::SnapshotLock(Sampler sampler)
    : sampler_(std::move(sampler)), keep_running_(net::make_work_guard(sampling_)) {
  // A timer makes the sampling thread's reactor now, so that its descriptors are open
  // before the service counts what it holds besides its connections.
  net::steady_timer{sampling_};
}

SnapshotLock::~SnapshotLock() {
  sampling_.stop();
  if (sampling_thread_.joinable()) sampling_thread_.join();
}

net::io_context& SnapshotLock::sampling_context() {
  std::call_once(started_,
                 [this] { sampling_thread_ = std::thread([this] { run_sampling_thread(); }); });
  return sampling_;
}

void SnapshotLock::run_sampling_thread() {
  on_sampling_thread = true;
  for (;;) {
    if (waiting_.empty()) {
      // Sleeps until there is I/O or a request; no timer ever wakes an idle thread.
      if (sampling_.run_one() == 0) return;
      continue;
    }
    // Everything that is ready goes first (reads, parsing, answers, connections going
    // home), so nothing but a status request ever waits for more than one sampling.
    sampling_.poll();
    if (sampling_.stopped()) return;
    sample_for_first_waiter();
  }
}

void SnapshotLock::sample_for_first_waiter() {
  Waiter waiter = std::move(waiting_.front());
  waiting_.pop_front();
  {
    // Waits only for a request sampling on its own thread.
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
  // The request resumes on its own thread: here, for a connection that moved here; its
  // thread frees any exception.
  net::post(waiter.home, [done = std::move(waiter.done), thrown = std::move(thrown),
                          snapshot = std::move(snapshot)]() mutable {
    std::move(done)(std::move(thrown), std::move(snapshot));
  });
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

net::io_context* SnapshotLock::place() {
  if (on_sampling_thread) return &sampling_;  // stays while it asks for snapshots
  if (SoleUse::available()) {
    const std::lock_guard guard(state_lock_);
    if (!held_ && queued_ == 0) return nullptr;
  }
  return &sampling_context();
}

net::awaitable<status::StatusPtr> SnapshotLock::next() {
  if (!on_sampling_thread) {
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
  }
  {
    const std::lock_guard guard(state_lock_);
    ++queued_;
  }
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this](auto done) {
        Waiter waiter{net::get_associated_executor(done), std::move(done)};
        if (on_sampling_thread) {
          waiting_.push_back(std::move(waiter));
          return;
        }
        net::post(sampling_context(), [this, waiter = std::move(waiter)]() mutable {
          waiting_.push_back(std::move(waiter));
        });
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
