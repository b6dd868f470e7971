// The accept loop against a scripted accept4: what it does for each kind of failure,
// the back-off and its reset, and the slots that bound the connections: with all taken,
// a waiting client gets the slot of the connection silent longest.

#include "service/http/accept_loop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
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
      : slots_(io_, slots, std::chrono::milliseconds(0)), script_(std::move(script)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  ConnectionSlots& slots() { return slots_; }
  net::io_context& io() { return io_; }
  // Requests are answered after this long, so their connections are being handled meanwhile.
  void answer_after(std::chrono::milliseconds delay) { answer_delay_ = delay; }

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
    net::co_spawn(io_, detail::accept_loop(acceptor_, slots_, log_, serve_, accept_call),
                  [&](std::exception_ptr, Error ended) {
                    failure = ended.text;
                    io_.stop();
                  });
    io_.run();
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
  net::io_context io_{1};
  ConnectionSlots slots_;  // outlives the connections, which give their slots back
  tcp::acceptor acceptor_{io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  ServerErrorLog log_{"test"};
  std::chrono::milliseconds answer_delay_{0};
  Serving serve_ = [this](const Request&, Response& response) -> net::awaitable<void> {
    if (answer_delay_.count() > 0) {
      net::steady_timer later(io_, answer_delay_);
      co_await later.async_wait(net::use_awaitable);
    }
    response.status = 404;
  };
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

// A client of the loop that stays connected, silent or with a request sent.
class Client {
 public:
  explicit Client(std::uint16_t port, std::string_view request = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!request.empty()) ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // True when the server has closed the connection: all that it sent read, then its end.
  bool closed_by_server() const {
    char byte[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, byte, sizeof byte, MSG_DONTWAIT);
      if (got > 0) continue;
      return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Three clients for one slot: each newcomer takes the slot of the one before, which the
// loop closes; no line is written, as no accept failed.
TEST(AcceptLoop, WithEverySlotTakenTheConnectionSilentLongestMakesRoom) {
  LoopRun loop({kRealAccept, kRealAccept}, 1);
  const Client first(loop.port()), second(loop.port()), third(loop.port());
  ASSERT_TRUE(first.connected() && second.connected() && third.connected());
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_TRUE(loop.lines().empty());
  EXPECT_EQ(loop.calls(), 3);
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_EQ(loop.slots().taken(), 0u);
}

// A connection whose request is being handled never makes room: a newcomer waits in
// the backlog until the answer is done, then takes the slot, again without a line.
TEST(AcceptLoop, AConnectionBeingAnsweredKeepsItsSlot) {
  LoopRun loop({kRealAccept, kRealAccept}, 1);
  loop.answer_after(std::chrono::milliseconds(100));
  const Client asking(loop.port(), "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(asking.connected());
  std::optional<Client> waiting, last;
  int calls_while_answering = -1;
  net::steady_timer newcomer(loop.io(), std::chrono::milliseconds(30));
  newcomer.async_wait([&](boost::system::error_code) { waiting.emplace(loop.port()); });
  net::steady_timer check(loop.io(), std::chrono::milliseconds(70));
  check.async_wait([&](boost::system::error_code) { calls_while_answering = loop.calls(); });
  // Ends the loop: its accept4 gives EBADF once the slot is made free again.
  net::steady_timer after(loop.io(), std::chrono::milliseconds(200));
  after.async_wait([&](boost::system::error_code) { last.emplace(loop.port()); });
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_EQ(calls_while_answering, 1)
      << "accept4 was called while the only slot was being answered";
  EXPECT_TRUE(loop.lines().empty());
  EXPECT_EQ(loop.calls(), 3);
  EXPECT_TRUE(asking.closed_by_server());
  EXPECT_TRUE(waiting && waiting->closed_by_server());
}

}  // namespace
}  // namespace yuntai::service
