#pragma once
// The snapshot lock and the previous snapshot S it guards. Every sampling runs on one
// sampling thread of its own, taken from its queue in the order the requests asked:
// the queue is the lock. Samplings thus never overlap, each is measured against the
// snapshot handed out just before it, and a sampling that takes long (a slow proc file)
// holds up only the status requests behind it, never an io thread and so never an
// unrelated connection served there. The requesting task waits without a thread and
// resumes on its own thread, where it encodes and writes.

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "status/status.h"

namespace yuntai::service {

class SnapshotLock {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  explicit SnapshotLock(Sampler sampler) : sampler_(std::move(sampler)) {}
  ~SnapshotLock();
  SnapshotLock(const SnapshotLock&) = delete;
  SnapshotLock& operator=(const SnapshotLock&) = delete;

  // A new snapshot, stored as S before this returns. When sampling throws, S keeps its
  // value and this rethrows.
  boost::asio::awaitable<status::StatusPtr> next();

 private:
  boost::asio::io_context& sampling_context();
  // Runs on the sampling thread only.
  status::StatusPtr sample();

  Sampler sampler_;
  // The previous snapshot, touched only by the sampling thread.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::once_flag started_;
  // Only posted to, never given a socket or a timer, so it needs no descriptor: an idle
  // sampling thread sleeps on a condition variable and a post wakes it.
  boost::asio::io_context sampling_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_running_;
  std::thread sampling_thread_;  // started by the first request; sleeps while none come
};

}  // namespace yuntai::service
