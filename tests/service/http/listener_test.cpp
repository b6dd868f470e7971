// Readiness datagrams, received by a socket of the test's own in a temporary directory
// or in the abstract namespace.
// The accept loop against a scripted accept4: what it does for each kind of failure,
// the back-off and its reset, and the slots that bound the connections: with all taken,
// a waiting client gets the slot of the connection silent longest.

#include "service/http/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/unique_fd.h"
#include "support/stdout_capture.h"

namespace yuntai::service {

// ---- Accept retry ----

namespace {

using std::chrono::milliseconds;

TEST(AcceptRetry, DelaysDoubleFrom5msUpTo1s) {
  const char* expected[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                            "160ms", "320ms", "640ms", "1s",   "1s"};
  milliseconds delay{0};
  for (const char* text : expected) {
    SCOPED_TRACE(text);
    delay = next_retry_delay(delay);
    EXPECT_EQ(detail::delay_text(delay), text);
  }
}

TEST(AcceptRetry, LineNamesTheFailureAndTheDelay) {
  EXPECT_EQ(
      accept_retry_line("accept tcp [::]:1323: accept4: too many open files", milliseconds(5)),
      "http: Accept error: accept tcp [::]:1323: accept4: too many open files; retrying in 5ms");
}

TEST(AcceptRetry, OnlyPassingTroublesAreTemporary) {
  const struct {
    int number;
    bool temporary;
  } cases[] = {
      {EINTR, true},      {EMFILE, true},       {ENFILE, true}, {EAGAIN, true}, {ETIMEDOUT, true},
      {ECONNRESET, true}, {ECONNABORTED, true}, {EPROTO, true}, {EBADF, false}, {EINVAL, false},
      {ENOTSOCK, false},  {ENOMEM, false},      {EPERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::strerrorname_np(c.number));
    EXPECT_EQ(is_temporary_accept_error(c.number), c.temporary);
  }
}

}  // namespace

// ---- Systemd notify ----

namespace {

using yuntai::testing::StdoutCapture;

// A datagram socket bound to `name` as NOTIFY_SOCKET names it ("@" for abstract).
class Receiver {
 public:
  explicit Receiver(const std::string& name)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length = offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1);
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(length)) == 0;
  }
  bool bound() const { return bound_; }

  // The next datagram whole (MSG_TRUNC gives its real length), or "" when none waits.
  std::string next() {
    char buffer[256];
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) return "";
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

class SystemdNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "yuntai-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    abstract_name_ = "@yuntai-notify-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    std::filesystem::remove_all(directory_);
  }

  std::string directory_;
  std::string abstract_name_;
};

TEST_F(SystemdNotify, ReadyIsOneDatagramToAPathOrAnAbstractName) {
  for (const std::string& name : {directory_ + "/notify", abstract_name_}) {
    SCOPED_TRACE(name);
    Receiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(receiver.next(), "READY=1");
    EXPECT_EQ(receiver.next(), "");
  }
}

TEST_F(SystemdNotify, NothingHappensWhenTheManagerAsksForNothing) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    if (value == nullptr)
      ::unsetenv("NOTIFY_SOCKET");
    else
      ::setenv("NOTIFY_SOCKET", value, 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), "");
  }
}

TEST_F(SystemdNotify, AFailureIsOneConsoleLineWithItsCause) {
  const std::string missing = directory_ + "/missing";
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {missing, "readiness notification: sendto " + missing + ": no such file or directory\n"},
      {abstract_name_ + "-nobody",
       "readiness notification: sendto " + abstract_name_ + "-nobody: connection refused\n"},
      {"run/notify",
       "readiness notification: NOTIFY_SOCKET is neither an absolute path nor an abstract "
       "name\n"},
      {"/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x'),
       "readiness notification: NOTIFY_SOCKET is too long for a socket address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("NOTIFY_SOCKET", c.name.c_str(), 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), c.line);
  }
}

TEST_F(SystemdNotify, TheLongestNamesThatFitAreUsed) {
  // A path needs room for its NUL; an abstract name does not.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path);
  ASSERT_LT(directory_.size() + 2, room);
  const std::string path = directory_ + "/" + std::string(room - 2 - directory_.size(), 'p');
  std::string abstract(room, 'a');  // built in place: GCC 12 at -O3 warns falsely of "@" + ...
  abstract.front() = '@';
  for (const std::string& name : {path, abstract}) {
    SCOPED_TRACE(name.size());
    Receiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    const Result<void> sent = send_notification(name, "READY=1");
    EXPECT_TRUE(sent.ok()) << sent.error().text;
    EXPECT_EQ(receiver.next(), "READY=1");
  }
}

}  // namespace

// ---- Accept loop ----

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
      : slots_(io_, slots, std::chrono::milliseconds(0), std::chrono::milliseconds(0)),
        script_(std::move(script)) {}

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

// Three clients for one slot: each newcomer, accepted to wait, takes the slot of the one
// before, which never asked and so is closed at once; no line is written, as no accept
// failed.
TEST(AcceptLoop, WithEverySlotTakenTheConnectionSilentLongestMakesRoom) {
  LoopRun loop({kRealAccept, kRealAccept, kRealAccept}, 1);
  // The last ends the loop: its accept4 gives EBADF.
  const Client first(loop.port()), second(loop.port()), third(loop.port()), last(loop.port());
  ASSERT_TRUE(first.connected() && second.connected() && third.connected());
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_TRUE(loop.lines().empty());
  EXPECT_EQ(loop.calls(), 4);
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_EQ(loop.slots().taken(), 1u);
}

// A connection whose request is being handled keeps its slot: a newcomer that asks is
// accepted to wait outside the slots until the answer is done, then takes the slot,
// again without a line.
TEST(AcceptLoop, AConnectionBeingAnsweredKeepsItsSlot) {
  LoopRun loop({kRealAccept, kRealAccept}, 1);
  loop.answer_after(std::chrono::milliseconds(100));
  const Client asking(loop.port(), "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(asking.connected());
  std::optional<Client> waiting, last;
  int calls_while_answering = -1;
  std::size_t taken_while_answering = 0;
  net::steady_timer newcomer(loop.io(), std::chrono::milliseconds(30));
  newcomer.async_wait([&](boost::system::error_code) {
    waiting.emplace(loop.port(), "GET /y HTTP/1.1\r\nHost: a\r\n\r\n");
  });
  net::steady_timer check(loop.io(), std::chrono::milliseconds(70));
  check.async_wait([&](boost::system::error_code) {
    calls_while_answering = loop.calls();
    taken_while_answering = loop.slots().taken();
  });
  // Ends the loop: its accept4 gives EBADF once the slot is made free again.
  net::steady_timer after(loop.io(), std::chrono::milliseconds(200));
  after.async_wait([&](boost::system::error_code) { last.emplace(loop.port()); });
  EXPECT_EQ(loop.run(), loop.failure_text("bad file descriptor"));
  EXPECT_EQ(calls_while_answering, 2) << "the newcomer was not accepted to wait";
  EXPECT_EQ(taken_while_answering, 1u) << "the newcomer was given a slot while it was answered";
  EXPECT_TRUE(loop.lines().empty());
  EXPECT_EQ(loop.calls(), 3);
  EXPECT_TRUE(asking.closed_by_server());
  EXPECT_TRUE(waiting);
  EXPECT_EQ(loop.slots().taken(), 1u) << "the newcomer did not get the slot";
}

}  // namespace

}  // namespace yuntai::service
