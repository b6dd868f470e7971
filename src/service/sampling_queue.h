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
//
// Handing back wakes the serving thread when it sleeps, and that wake-up costs the
// sampling thread as much as a tenth of a sampling. So while a queue is deep the answers
// go back in batches: the first waits for the few samplings after it, far less than it
// has waited in the queue, and the serving thread, woken once, resumes one answer at a
// time with its other events between them. While few wait, each goes back at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "status/status.h"

namespace yuntai::service {

class SamplingQueue {
 public:
  // Takes the previous snapshot (null at first) and returns the next one; may throw.
  using Sampler = std::function<status::StatusPtr(const status::StatusPtr& previous)>;

  // An answer is held for a batch only while at least this many requests wait behind it,
  struct Batching {
    std::size_t hold_while_waiting = 4;
    // and a batch goes back once it has this many answers;
    std::size_t most = 16;
    // an answer held this long, by a sampling that has not ended, goes back without it.
    std::chrono::microseconds release_after{2000};
  };

  explicit SamplingQueue(Sampler sampler);
  SamplingQueue(Sampler sampler, Batching batching);
  // Waits for the sampling in progress, if any; requests still queued, and answers held
  // for a batch, are dropped with their executors' work.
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
  class Batch;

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
    // Runs `batch` on the request's executor.
    virtual void post_home(Batch batch) = 0;

   private:
    int client_;
  };

  // A sampled request, not yet handed back.
  struct Answer {
    std::unique_ptr<Waiter> waiter;
    std::exception_ptr thrown;
    status::StatusPtr snapshot;
  };

  // Answers handed back in order, one each time it runs on the serving thread, which
  // runs its other ready events before the next.
  class Batch {
   public:
    explicit Batch(std::vector<Answer> answers) : answers_(std::move(answers)) {}
    void operator()();

   private:
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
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
    void post_home(Batch batch) override {
      boost::asio::post(home_.get_executor(), std::move(batch));
    }

   private:
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> home_;
    Handler handler_;
  };

  void enqueue(std::unique_ptr<Waiter> waiter, const boost::asio::any_io_executor& home);
  void run_sampling_thread();
  // One sampling: S read, replaced by the new snapshot unless the sampler threw; none
  // when the client has gone.
  Answer sample_for(std::unique_ptr<Waiter> waiter);
  // Hands back the held answers, if any, from whichever thread; takes `guard` locked and
  // returns it unlocked.
  void release_held(std::unique_lock<std::mutex>& guard);
  // On the serving thread: makes sure held answers go back within `release_after` even
  // when the sampling after them does not end.
  void watch_held(const boost::asio::any_io_executor& home);

  Sampler sampler_;
  const Batching batching_;
  std::mutex queue_lock_;           // guards the three fields below; never held while sampling
  std::condition_variable queued_;  // a request joined waiting_, or stopping_ was set
  std::deque<std::unique_ptr<Waiter>> waiting_;  // in the order the requests asked
  std::vector<Answer> held_;                     // sampled, kept back for a batch
  bool stopping_ = false;
  // The previous snapshot, touched only by the sampling thread.
  status::StatusPtr S;  // NOLINT(readability-identifier-naming)
  // Touched only by the serving thread: the watch over held answers, and whether it runs.
  std::optional<boost::asio::steady_timer> release_timer_;
  bool watching_ = false;
  std::thread sampling_thread_;
};

}  // namespace yuntai::service
