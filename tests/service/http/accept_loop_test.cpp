// The accept loop against a scripted accept4: what it does for each kind of failure,
// the back-off and its reset, and the slots that bound the connections.

#include "service/http/accept_loop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/stdout_capture.h"

namespace yuntai::service {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using yuntai::testing::StdoutCapture;

// A script step that calls the real accept4 on the listening socket.
constexpr int kRealAccept = 0;

// A client of the loop's listening socket that has connected and left at once.
void connect_and_leave(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ::close(fd);
}

// One run of the loop on a listening socket on loopback: accept4 gives the errno
// values of the script in turn (kRealAccept: a real accept), then EBADF, which ends it.
class LoopRun {
 public:
  explicit LoopRun(std::deque<int> script, std::size_t slots = 8)
      : slots_(slots), script_(std::move(script)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  ConnectionSlots& slots() { return slots_; }
  IoPool& pool() { return pool_; }

  // The failure the loop ended with; the lines it wrote are in lines().
  std::string run() {
    StdoutCapture capture;
    std::string failure;
    const auto accept_call = [this](int listening_fd) {
      ++calls_;
      const int step = script_.empty() ? EBADF : script_.front();
      if (!script_.empty()) script_.pop_front();
      if (step == kRealAccept) return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
      errno = step;
      return -1;
    };
    net::co_spawn(pool_.first(),
                  detail::accept_loop(acceptor_, pool_, slots_, log_, serve_, accept_call),
                  [&](std::exception_ptr, Error ended) {
                    failure = ended.text;
                    pool_.stop();
                  });
    pool_.run(log_);
    std::istringstream text(capture.text());
    for (std::string line; std::getline(text, line);) lines_.push_back(line);
    return failure;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  int calls() const { return calls_; }

  std::string failure_text(std::string_view error) const {
    return "accept tcp " + address() + ": accept4: " + std::string(error);
  }
  std::string retry_line(std::string_view error, std::string_view delay) const {
    return "test: http: Accept error: " + failure_text(error) + "; retrying in " +
           std::string(delay);
  }

 private:
  ConnectionSlots slots_;  // outlives the pool, whose connections give their slots back
  IoPool pool_{1};
  tcp::acceptor acceptor_{pool_.first(), tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  ServerErrorLog log_{"test"};
  Serving serve_{[](const Request&, Response& response) -> net::awaitable<void> {
                   response.status = 404;
                   co_return;
                 },
                 {}};
  std::deque<int> script_;
  int calls_ = 0;
  std::vector<std::string> lines_;
};

TEST(AcceptLoop, TemporaryFailuresWriteTheRetryLineThenAcceptAgain) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {EINTR, "interrupted system call"},
      {ECONNABORTED, "software caused connection abort"},
      {EPROTO, "protocol error"},
      {EMFILE, "too many open files"},
      {ENFILE, "too many open files in system"},
      {ETIMEDOUT, "connection timed out"},
      {ECONNRESET, "connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::strerrorname_np(c.number));
    LoopRun loop({c.number});
    EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
    EXPECT_EQ(loop.lines(), std::vector<std::string>{loop.retry_line(c.text, "5ms")});
    EXPECT_EQ(loop.calls(), 2);
  }
}

TEST(AcceptLoop, OtherFailuresEndTheLoopWithoutARetry) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {EBADF, "bad file descriptor"},
      {EINVAL, "invalid argument"},
      {ENOTSOCK, "socket operation on non-socket"},
      {ENOMEM, "cannot allocate memory"},
      {EPERM, "operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::strerrorname_np(c.number));
    LoopRun loop({c.number});
    EXPECT_EQ(loop.run(), loop.failure_text(c.text));
    EXPECT_TRUE(loop.lines().empty());
    EXPECT_EQ(loop.calls(), 1);
  }
}

TEST(AcceptLoop, NobodyWaitingMeansWaitingForAConnectionWithoutALine) {
  LoopRun loop({EAGAIN});
  connect_and_leave(loop.port());  // the listener turns readable
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_TRUE(loop.lines().empty());
  EXPECT_EQ(loop.calls(), 2);
}

TEST(AcceptLoop, DelayDoublesWhileFailingAndStartsAgainAfterAConnection) {
  LoopRun loop({EMFILE, EMFILE, kRealAccept, EMFILE});
  connect_and_leave(loop.port());
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  const std::string_view emfile = "too many open files";
  EXPECT_EQ(loop.lines(), (std::vector<std::string>{loop.retry_line(emfile, "5ms"),
                                                    loop.retry_line(emfile, "10ms"),
                                                    loop.retry_line(emfile, "5ms")}));
}

// With every slot taken the loop does not accept: the connection waits in the backlog
// and the line is the one for running out of descriptors.
TEST(AcceptLoop, WithoutAFreeSlotWaitsAsForTooManyOpenFiles) {
  LoopRun loop({}, 1);
  ASSERT_TRUE(loop.slots().try_take());
  bool given_back = false;
  net::steady_timer later(loop.pool().first(), std::chrono::milliseconds(20));
  later.async_wait([&](boost::system::error_code) {
    given_back = true;
    loop.slots().give_back();
  });
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_TRUE(given_back) << "accept4 was called before a slot came free";
  ASSERT_FALSE(loop.lines().empty());
  EXPECT_EQ(loop.lines().front(), loop.retry_line("too many open files", "5ms"));
  for (const std::string& line : loop.lines()) {
    EXPECT_NE(line.find(": accept4: too many open files; retrying in "), std::string::npos) << line;
  }
  EXPECT_EQ(loop.calls(), 1);
}

TEST(AcceptLoop, AConnectionHoldsItsSlotUntilItEnds) {
  LoopRun loop({kRealAccept}, 1);
  connect_and_leave(loop.port());  // served, it ends at once and frees its slot
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  ASSERT_FALSE(loop.lines().empty());
  for (const std::string& line : loop.lines()) {
    EXPECT_NE(line.find(": accept4: too many open files; retrying in "), std::string::npos) << line;
  }
  EXPECT_EQ(loop.calls(), 2);
}

}  // namespace
}  // namespace yuntai::service
