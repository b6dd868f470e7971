#include "service/snapshot_lock.h"

#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {

namespace net = boost::asio;

SnapshotLock::~SnapshotLock() {
  if (!sampling_thread_.joinable()) return;
  keep_running_.reset();
  sampling_thread_.join();
}

net::io_context& SnapshotLock::sampling_context() {
  std::call_once(started_, [this] {
    keep_running_.emplace(sampling_.get_executor());
    sampling_thread_ = std::thread([this] { sampling_.run(); });
  });
  return sampling_;
}

status::StatusPtr SnapshotLock::sample() {
  status::StatusPtr snapshot = sampler_(S);
  S = snapshot;
  return snapshot;
}

net::awaitable<status::StatusPtr> SnapshotLock::next() {
  co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(std::exception_ptr, status::StatusPtr)>(
      [this](auto done) {
        const auto home = net::get_associated_executor(done);
        net::post(sampling_context(), [this, home, done = std::move(done)]() mutable {
          std::exception_ptr thrown;
          status::StatusPtr snapshot;
          try {
            snapshot = sample();
          } catch (...) {
            thrown = std::current_exception();
          }
          // The request resumes on its own thread; this one goes on to the next in line.
          net::post(home,
                    [done = std::move(done), thrown, snapshot = std::move(snapshot)]() mutable {
                      std::move(done)(thrown, std::move(snapshot));
                    });
        });
      },
      net::use_awaitable);
}

}  // namespace yuntai::service
