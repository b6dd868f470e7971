#pragma once
// The snapshot lock and the previous snapshot S it guards. Every sampling runs on one
// thread of its own, in the order the requests asked, so two never overlap and each is
// measured against the snapshot handed out just before it. A waiting request holds no
// thread, and the sampling thread goes from one snapshot to the next without waiting
// for a thread to wake; each request encodes and writes on its own thread meanwhile.

#include <exception>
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

  Sampler sampler_;
  status::StatusPtr S;  // touched only on the sampling thread
  std::once_flag started_;
  boost::asio::io_context sampling_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
  std::thread sampling_thread_;  // started by the first request; sleeps while none come
};

}  // namespace yuntai::service
