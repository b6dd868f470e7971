#include "service/snapshot_lock.h"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/io_pool.h"

namespace yuntai::service {

namespace net = boost::asio;

SnapshotLock::SnapshotLock(Sampler sampler)
    : sampler_(std::move(sampler)), keep_running_(net::make_work_guard(status_io_)) {
  // A timer makes the status thread's reactor now, so that its descriptors are open
  // before the service counts what it holds besides its connections.
  net::steady_timer{status_io_};
}

SnapshotLock::~SnapshotLock() {
  status_io_.stop();
  {
    const std::lock_guard guard(state_lock_);
    stopping_ = true;
  }
  queued_.notify_one();
  if (status_thread_.joinable()) status_thread_.join();
  if (sampling_thread_.joinable()) sampling_thread_.join();
}

net::io_context& SnapshotLock::status_context() {
  std::call_once(started_, [this] {
    status_thread_ = std::thread([this] { status_io_.run(); });
    sampling_thread_ = std::thread([this] { run_sampling_thread(); });
  });
  return status_io_;
}

void SnapshotLock::run_sampling_thread() {
  std::vector<Sampled> sampled;
  sampled.reserve(kBatchSize);
  std::unique_lock guard(state_lock_);
  for (;;) {
    if (!sampled.empty() && (waiting_.size() <= kBusyQueue || sampled.size() >= kBatchSize)) {
      guard.unlock();
      hand_back(sampled);
      guard.lock();
    }
    queued_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    // Waits only for a request sampling on its own thread.
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
    std::unique_ptr<Waiter> waiter = std::move(waiting_.front());
    waiting_.pop_front();
    guard.unlock();
    std::exception_ptr thrown;
    status::StatusPtr snapshot;
    try {
      snapshot = sample_held();
    } catch (...) {
      thrown = std::current_exception();
    }
    sampled.push_back(Sampled{std::move(waiter), std::move(thrown), std::move(snapshot)});
    guard.lock();
  }
}

// Each request resumes on its own thread, which also frees any exception. Posts in a
// row to a sleeping thread wake it once.
void SnapshotLock::hand_back(std::vector<Sampled>& sampled) {
  for (Sampled& one : sampled)
    one.waiter->hand_back(std::move(one.thrown), std::move(one.snapshot));
  sampled.clear();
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
  if (SoleUse::available()) {
    const std::lock_guard guard(state_lock_);
    if (!held_ && waiting_.empty()) return nullptr;
  }
  return &status_context();
}

net::awaitable<status::StatusPtr> SnapshotLock::next() {
  // The cheap way, with no thread to wake: sampling right here, where it can hold up
  // no other connection.
  if (const SoleUse sole; sole) {
    std::unique_lock guard(state_lock_);
    if (!held_ && waiting_.empty()) {
      held_ = true;
      guard.unlock();
      co_return sample_held();
    }
  }
  status_context();
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this](auto done) {
        // Once the request is queued it may be answered and its frame, which holds this
        // function object, gone before this returns: nothing here is read after that.
        SnapshotLock& lock = *this;
        {
          const std::lock_guard guard(lock.state_lock_);
          lock.waiting_.push_back(std::make_unique<WaiterFor<decltype(done)>>(std::move(done)));
        }
        lock.queued_.notify_one();
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
