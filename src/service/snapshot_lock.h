#pragma once
// The snapshot lock and the previous snapshot S it guards. Samplings never overlap and
// run in the order the requests asked, each measured against the snapshot handed out
// just before it. A sampling holds up only the status requests behind it, never an
// unrelated connection: a request samples on its own thread only when it finds the
// lock free, nobody queued and its thread to itself (SoleUse: no other connection
// there, and new ones dealt elsewhere meanwhile). Otherwise it queues, holding no
// thread, for the sampling thread, which goes from one queued request to the next
// while each request encodes and writes on its own thread.

#include <condition_variable>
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
  // Samples while holding the lock; the caller has taken it.
  status::StatusPtr sample_held();
  void release();

  Sampler sampler_;
  std::mutex state_lock_;  // guards the two fields below; never held while sampling
  std::condition_variable released_;
  bool held_ = false;
  int queued_ = 0;  // requests handed to the sampling thread and not yet sampled
  // The previous snapshot, touched only by the holder of the lock.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::once_flag started_;
  // Only posted to, never given a socket or a timer, so it needs no descriptor: an idle
  // sampling thread sleeps on a condition variable and a post wakes it.
  boost::asio::io_context sampling_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_running_;
  std::thread sampling_thread_;  // started by the first queued request
};

}  // namespace yuntai::service
