#pragma once
// The threads that serve connections: one io_context per thread, so that threads do
// not contend for one shared queue, and connections dealt out in turn. A connection
// alone on its thread may have the thread to itself for a while (SoleUse), to run long
// work there without a hand-off; new connections then go to the other threads.

#include <atomic>
#include <cstddef>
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
  boost::asio::io_context& first() { return contexts_.front()->io; }
  boost::asio::io_context& context(std::size_t index) { return contexts_[index]->io; }

  // The context for a new connection, by index, which counts the connection until
  // leave(index): the contexts in turn, passing over one held in sole use.
  std::size_t admit() noexcept;
  void leave(std::size_t index) noexcept;

  // Runs every context, the first on the calling thread, until stop(). A failure thrown
  // out of a handler is written to `errors` and ends only the operation it was in.
  void run(const ServerErrorLog& errors);
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  friend class SoleUse;

  struct Context {
    boost::asio::io_context io{1};
    // Connections counted in steps of kOneConnection; the low bit is the sole use.
    std::atomic<unsigned> load{0};
  };
  static constexpr unsigned kSoleUse = 1;
  static constexpr unsigned kOneConnection = 2;

  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<WorkGuard> keep_running_;
  std::atomic<std::size_t> turn_{0};
};

// Sole use of the calling thread while it lives: granted on a pool thread other than
// the accept loop's that serves exactly one connection, the caller's. New connections
// are dealt to other threads meanwhile, so long work done here holds up nobody else.
class SoleUse {
 public:
  SoleUse() noexcept;
  ~SoleUse();
  SoleUse(const SoleUse&) = delete;
  SoleUse& operator=(const SoleUse&) = delete;

  explicit operator bool() const noexcept { return held_ != nullptr; }

  // Whether it would be granted now; a look only, so it may no longer hold a moment later.
  static bool available() noexcept;

 private:
  std::atomic<unsigned>* held_ = nullptr;
};

// Threads serving connections: the hardware's concurrency, at most 8.
unsigned service_thread_count();

}  // namespace yuntai::service
