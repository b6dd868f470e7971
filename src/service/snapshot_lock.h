#pragma once
// The snapshot lock and the previous snapshot S it guards. Samplings never overlap and
// run in the order the requests asked, each measured against the snapshot handed out
// just before it. A sampling holds up only the status requests behind it, never an
// unrelated connection.
//
// Where a status request samples:
// - on its own thread, when it finds the lock free, nobody queued and the thread to
//   itself (SoleUse: no other connection there, and new ones dealt elsewhere meanwhile);
// - otherwise on the sampling thread. Its connection moves there (place()) and stays
//   while it keeps asking for snapshots, so that under load one thread reads, samples and
//   answers back to back, with no hand-off and no wake-up per request. Between two
//   samplings that thread does all the I/O that is ready, so a request there that is
//   not for a snapshot waits at most for the sampling in progress before its connection
//   goes back to its own thread.
// - A request that was not moved (its thread's state changed since place()) is handed
//   to the sampling thread and resumed on its own thread afterwards.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "status/status.h"

namespace yuntai::service {

class SnapshotLock {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  explicit SnapshotLock(Sampler sampler);
  ~SnapshotLock();
  SnapshotLock(const SnapshotLock&) = delete;
  SnapshotLock& operator=(const SnapshotLock&) = delete;

  // A new snapshot, stored as S before this returns. When sampling throws, S keeps its
  // value and this rethrows.
  boost::asio::awaitable<status::StatusPtr> next();

  // Where a status request is to be served: null for its connection's own thread, when
  // it may sample there; else the sampling thread, started on first use.
  boost::asio::io_context* place();

 private:
  struct Waiter {
    boost::asio::any_io_executor home;  // where the request resumes
    boost::asio::any_completion_handler<void(std::exception_ptr, status::StatusPtr)> done;
  };

  boost::asio::io_context& sampling_context();
  void run_sampling_thread();
  // Samples for the first waiter on the sampling thread and completes it.
  void sample_for_first_waiter();
  // Samples while holding the lock; the caller has taken it.
  status::StatusPtr sample_held();
  void release();

  Sampler sampler_;
  std::mutex state_lock_;  // guards the two fields below; never held while sampling
  std::condition_variable released_;
  bool held_ = false;
  int queued_ = 0;  // requests waiting for the sampling thread, or on their way there
  // The previous snapshot, touched only by the holder of the lock.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::once_flag started_;
  boost::asio::io_context sampling_{1};
  // Requests waiting on the sampling thread, in order; touched only by that thread.
  std::deque<Waiter> waiting_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::thread sampling_thread_;  // started by the first request placed or queued there
};

}  // namespace yuntai::service
