#pragma once
// The sampling queue: the status requests waiting for a snapshot, a thread of its own
// that samples for them one at a time, and the previous snapshot S, which only that
// thread touches. Samplings never overlap and run in the order the requests asked,
// each measured against the snapshot handed out just before it; the queue so stands
// for the snapshot lock.
//
// The sampling thread does nothing else: the thread
// that serves the connections must never block, and a sampling may (a proc file on a
// hung file system, a FIFO in a fixture root). So a stuck sampling holds up only the
// status requests queued behind it, never another connection or the accept loop. A
// request waits in the queue, and its snapshot is handed back to the serving thread.
//
// Handing back costs the sampling thread no more than it must: finished requests join
// a list that the serving thread drains, and an eventfd that the serving thread waits
// on is written only when the list was drained since, so a serving thread already due
// to drain is not woken again. A post to the io_context would take its scheduler's
// lock and modify the epoll set for every snapshot, with that lock held.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "status/status.h"

namespace yuntai::service {

class SamplingQueue {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  explicit SamplingQueue(Sampler sampler);
  // Waits for the sampling in progress, if any; requests still queued or not yet
  // resumed are dropped.
  ~SamplingQueue();
  SamplingQueue(const SamplingQueue&) = delete;
  SamplingQueue& operator=(const SamplingQueue&) = delete;

  // A new snapshot, stored as S before this returns. When sampling throws, S keeps its
  // value and this rethrows. Starts the sampling thread on first use, so that nothing
  // runs beside start-up; called from the serving thread alone, whose io_context the
  // first request binds the hand-back to.
  boost::asio::awaitable<status::StatusPtr> next();

 private:
  // A queued request's completion, whatever its type, and the sampling's outcome.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    // Resumes the request; called on the serving thread.
    virtual void resume() = 0;
    std::exception_ptr thrown;
    status::StatusPtr snapshot;
  };
  template <class Handler>
  class WaiterFor final : public Waiter {
   public:
    explicit WaiterFor(Handler handler) : handler_(std::move(handler)) {}
    void resume() override {
      boost::asio::dispatch(
          boost::asio::append(std::move(handler_), std::move(thrown), std::move(snapshot)));
    }

   private:
    Handler handler_;
  };

  // The eventfd of the hand-back, on the serving thread's io_context.
  void open_wake(const boost::asio::any_io_executor& home);
  void enqueue(std::unique_ptr<Waiter> waiter);
  void run_sampling_thread();
  // One sampling: S read, replaced by the new snapshot unless the sampler threw.
  void sample_for(Waiter& waiter);
  // On the sampling thread: the finished request joins the drain list; the serving
  // thread is woken unless it is due to drain already.
  void hand_back(std::unique_ptr<Waiter> waiter);
  // On the serving thread: waits for the wake-up while any request is in flight, which
  // also keeps its io_context running until then.
  void await_handed_back();
  void drain();

  Sampler sampler_;
  std::mutex queue_lock_;           // guards the two fields below; never held while sampling
  std::condition_variable queued_;  // a request joined waiting_, or stopping_ was set
  std::deque<std::unique_ptr<Waiter>> waiting_;  // in the order the requests asked
  bool stopping_ = false;
  std::mutex handed_lock_;  // guards the two fields below; held only to move pointers
  std::vector<std::unique_ptr<Waiter>> handed_;  // sampled, in order, not yet drained
  bool drain_due_ = false;  // the wake-up for handed_ is written and not yet drained
  // Touched only by the serving thread: the eventfd it waits on (the sampling thread
  // writes wake_fd_, set before that thread starts), the requests it has queued and not
  // yet resumed, and whether a wait is in progress.
  std::optional<boost::asio::posix::stream_descriptor> wake_;
  int wake_fd_ = -1;
  std::size_t in_flight_ = 0;
  bool waiting_for_wake_ = false;
  // The previous snapshot, touched only by the sampling thread.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::thread sampling_thread_;
};

}  // namespace yuntai::service
