#pragma once
// The snapshot lock and the previous snapshot S it guards. Samplings never overlap and
// run in the order the requests asked, each measured against the snapshot handed out
// just before it. A sampling holds up only the status requests behind it, never an
// unrelated connection.
//
// Where a status request samples:
// - On its own thread, when it finds the lock free, nobody waiting and the thread to
//   itself (SoleUse: no other connection there, and new ones dealt elsewhere meanwhile).
// - Otherwise on the sampling thread, which does nothing else, so that under load it
//   samples back to back. The connection itself moves to the status thread (place()),
//   which does the reading, encoding and writing for every connection that asks for
//   snapshots, and stays there while it keeps asking; a request for anything else takes
//   it back to its own thread. The status thread never samples, so no request there
//   waits for a sampling it did not ask for.
// - On these machines a thread woken up costs as much as the work it wakes up for. So
//   while enough requests wait to keep the sampling thread busy, finished snapshots are
//   handed back in batches, one wake-up of the status thread for many answers; with few
//   waiting, each goes back at once. Either way no sampling is ever delayed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "status/status.h"

namespace yuntai::service {

class SnapshotLock {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  // Snapshots go back in batches only while more than this many requests wait, enough
  // to keep sampling while the answers are written and the next requests come in.
  static constexpr std::size_t kBusyQueue = 8;
  // At most this many snapshots are held back for one batch.
  static constexpr std::size_t kBatchSize = 16;

  explicit SnapshotLock(Sampler sampler);
  ~SnapshotLock();
  SnapshotLock(const SnapshotLock&) = delete;
  SnapshotLock& operator=(const SnapshotLock&) = delete;

  // A new snapshot, stored as S before this returns. When sampling throws, S keeps its
  // value and this rethrows.
  boost::asio::awaitable<status::StatusPtr> next();

  // Where a status request is to be served: null for its connection's own thread, when
  // it may sample there; else the status thread. Starts the threads on first use.
  boost::asio::io_context* place();

 private:
  // A waiting request's completion, whatever its type. Like any operation in progress
  // it keeps the request's executor busy until it has been handed back there.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    // Resumes the request on its own executor.
    virtual void hand_back(std::exception_ptr thrown, status::StatusPtr snapshot) = 0;
  };
  template <class Handler>
  class WaiterFor final : public Waiter {
   public:
    explicit WaiterFor(Handler handler)
        : home_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
          handler_(std::move(handler)) {}
    void hand_back(std::exception_ptr thrown, status::StatusPtr snapshot) override {
      boost::asio::post(
          boost::asio::append(std::move(handler_), std::move(thrown), std::move(snapshot)));
      home_.reset();
    }

   private:
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> home_;
    Handler handler_;
  };
  struct Sampled {
    std::unique_ptr<Waiter> waiter;
    std::exception_ptr thrown;
    status::StatusPtr snapshot;
  };

  boost::asio::io_context& status_context();
  void run_sampling_thread();
  static void hand_back(std::vector<Sampled>& sampled);
  // Samples while holding the lock; the caller has taken it.
  status::StatusPtr sample_held();
  void release();

  Sampler sampler_;
  std::mutex state_lock_;             // guards the fields below; never held while sampling
  std::condition_variable released_;  // the lock was released
  std::condition_variable queued_;    // a request joined waiting_, or stopping_ was set
  bool held_ = false;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Waiter>> waiting_;  // requests for the sampling thread, in order
  // The previous snapshot, touched only by the holder of the lock.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::once_flag started_;
  boost::asio::io_context status_io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::thread status_thread_;
  std::thread sampling_thread_;
};

}  // namespace yuntai::service
