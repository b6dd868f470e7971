#pragma once
// The threads that serve connections: one io_context per thread, so that threads do
// not contend for one shared queue, and connections dealt out in turn.

#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/log/server_error_log.h"

namespace yuntai::service {

class IoPool {
 public:
  // Opens every context's descriptors now.
  explicit IoPool(unsigned threads);

  // Runs on the calling thread, the accept loop's home.
  boost::asio::io_context& first() { return *contexts_.front(); }
  // The context for the next connection.
  boost::asio::io_context& next();

  // Runs every context, the first on the calling thread, until stop(). A failure thrown
  // out of a handler is written to `errors` and ends only the operation it was in.
  void run(const ServerErrorLog& errors);
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> keep_running_;
  std::atomic<unsigned> turn_{0};
};

// Threads serving connections: the hardware's concurrency, at most 8.
unsigned service_thread_count();

}  // namespace yuntai::service
