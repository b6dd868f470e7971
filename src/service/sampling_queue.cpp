#include "service/sampling_queue.h"

#include <poll.h>

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {

namespace net = boost::asio;

SamplingQueue::SamplingQueue(Sampler sampler) : SamplingQueue(std::move(sampler), Batching{}) {}

SamplingQueue::SamplingQueue(Sampler sampler, Batching batching)
    : sampler_(std::move(sampler)), batching_(batching) {}

SamplingQueue::~SamplingQueue() {
  {
    const std::lock_guard guard(queue_lock_);
    stopping_ = true;
  }
  queued_.notify_one();
  if (sampling_thread_.joinable()) sampling_thread_.join();
}

void SamplingQueue::enqueue(std::unique_ptr<Waiter> waiter, const net::any_io_executor& home) {
  if (!sampling_thread_.joinable())
    sampling_thread_ = std::thread([this] { run_sampling_thread(); });
  bool deep = false;
  {
    const std::lock_guard guard(queue_lock_);
    waiting_.push_back(std::move(waiter));
    deep = waiting_.size() >= batching_.hold_while_waiting;
  }
  queued_.notify_one();
  if (deep) watch_held(home);
}

void SamplingQueue::run_sampling_thread() {
  std::unique_lock guard(queue_lock_);
  for (;;) {
    queued_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::unique_ptr<Waiter> waiter = std::move(waiting_.front());
    waiting_.pop_front();
    guard.unlock();
    Answer answer = sample_for(std::move(waiter));
    guard.lock();
    held_.push_back(std::move(answer));
    if (waiting_.size() >= batching_.hold_while_waiting && held_.size() < batching_.most) continue;
    release_held(guard);
    guard.lock();
  }
}

bool SamplingQueue::Waiter::client_gone() const {
  if (client_ < 0) return false;
  // Hang-up and error are reported whatever is asked; a client that only half-closed,
  // and may still read its answer, shows neither.
  pollfd socket{client_, 0, 0};
  return ::poll(&socket, 1, 0) == 1 && (socket.revents & (POLLHUP | POLLERR)) != 0;
}

SamplingQueue::Answer SamplingQueue::sample_for(std::unique_ptr<Waiter> waiter) {
  Answer answer{std::move(waiter), nullptr, nullptr};
  if (answer.waiter->client_gone()) return answer;
  try {
    answer.snapshot = sampler_(S);
    S = answer.snapshot;
  } catch (...) {
    answer.thrown = std::current_exception();
  }
  return answer;
}

void SamplingQueue::release_held(std::unique_lock<std::mutex>& guard) {
  std::vector<Answer> answers = std::exchange(held_, {});
  guard.unlock();
  if (answers.empty()) return;
  if (answers.size() == 1) {
    Answer& answer = answers.front();
    answer.waiter->hand_back(std::move(answer.thrown), std::move(answer.snapshot));
    return;
  }
  Waiter& first = *answers.front().waiter;
  first.post_home(Batch(std::move(answers)));
}

void SamplingQueue::Batch::operator()() {
  Answer answer = std::move(answers_[next_++]);
  answer.waiter->hand_back(std::move(answer.thrown), std::move(answer.snapshot));
  // Queued behind the events that are ready now, so that they go first.
  if (next_ < answers_.size()) {
    Waiter& after = *answers_[next_].waiter;
    after.post_home(std::move(*this));
  }
}

void SamplingQueue::watch_held(const net::any_io_executor& home) {
  if (watching_) return;
  if (!release_timer_) release_timer_.emplace(home);
  watching_ = true;
  release_timer_->expires_after(batching_.release_after);
  release_timer_->async_wait([this](const boost::system::error_code& failed) {
    if (failed) return;  // the queue is going
    watching_ = false;
    std::unique_lock guard(queue_lock_);
    // Answers may be held again as long as this many wait, even when no request comes.
    const bool deep = waiting_.size() >= batching_.hold_while_waiting;
    release_held(guard);
    if (deep) watch_held(release_timer_->get_executor());
  });
}

net::awaitable<status::StatusPtr> SamplingQueue::next(int client) {
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this, client](auto done) {
        const net::any_io_executor home = net::get_associated_executor(done);
        // Once the request is queued it may be answered and its frame, which holds this
        // function object, gone before this returns: nothing here is read after that.
        enqueue(std::make_unique<WaiterFor<decltype(done)>>(std::move(done), client), home);
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
