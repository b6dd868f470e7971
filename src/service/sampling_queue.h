#pragma once
// The sampling queue: the status requests waiting for a snapshot, a thread of its own
// that samples for them one at a time, and the previous snapshot S, which only that
// thread touches. Samplings never overlap and run in the order the requests asked,
// each measured against the snapshot handed out just before it, which no lock is
// needed for.
//
// The sampling thread does nothing else: the thread
// that serves the connections must never block, and a sampling may (a proc file on a
// hung file system, a FIFO in a fixture root). So a stuck sampling holds up only the
// status requests queued behind it, never another connection or the accept loop. A
// request waits in the queue, and its snapshot is handed back to its own executor.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "status/status.h"

namespace yuntai::service {

class SamplingQueue {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  explicit SamplingQueue(Sampler sampler);
  // Waits for the sampling in progress, if any; requests still queued are dropped with
  // their executors' work.
  ~SamplingQueue();
  SamplingQueue(const SamplingQueue&) = delete;
  SamplingQueue& operator=(const SamplingQueue&) = delete;

  // A new snapshot, stored as S before this returns. When sampling throws, S keeps its
  // value and this rethrows. Starts the sampling thread on first use, so that nothing
  // runs beside start-up; called from the serving thread alone. When `client`, the
  // socket of the asking connection, has been reset or closed both ways by the time the
  // request's turn comes, nothing is sampled and this returns null.
  boost::asio::awaitable<status::StatusPtr> next(int client = -1);

 private:
  // A queued request's completion, whatever its type. Like any operation in progress
  // it keeps the request's executor busy until it has been handed back there.
  class Waiter {
   public:
    explicit Waiter(int client) : client_(client) {}
    virtual ~Waiter() = default;
    // Whether the asking client has gone. Its connection waits for this request and so
    // keeps the socket open until the request is handed back.
    bool client_gone() const;
    // Resumes the request on its own executor.
    virtual void hand_back(std::exception_ptr thrown, status::StatusPtr snapshot) = 0;

   private:
    int client_;
  };
  template <class Handler>
  class WaiterFor final : public Waiter {
   public:
    WaiterFor(Handler handler, int client)
        : Waiter(client),
          home_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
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

  void enqueue(std::unique_ptr<Waiter> waiter);
  void run_sampling_thread();
  // One sampling: S read, replaced by the new snapshot unless the sampler threw.
  void sample_for(Waiter& waiter);

  Sampler sampler_;
  std::mutex queue_lock_;           // guards the two fields below; never held while sampling
  std::condition_variable queued_;  // a request joined waiting_, or stopping_ was set
  std::deque<std::unique_ptr<Waiter>> waiting_;  // in the order the requests asked
  bool stopping_ = false;
  // The previous snapshot, touched only by the sampling thread.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  std::thread sampling_thread_;
};

}  // namespace yuntai::service
