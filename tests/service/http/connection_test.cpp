// A connection whose requests are answered on another thread, as status requests are
// sampled: the answers keep the order of the requests, one by one or pipelined, the
// connection is not one to make room while a request is being handled, it ends
// cleanly, and a failed write of an error answer is logged.

#include "service/http/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "service/http/response.h"
#include "support/stdout_capture.h"

namespace yuntai::service {

// ---- The connection ----

namespace {

namespace net = boost::asio;
using net::ip::tcp;

// A thread with its own io_context, like the sampling thread.
struct OtherThread {
  OtherThread() : thread([this] { io.run(); }) {}
  ~OtherThread() {
    keep.reset();
    thread.join();
  }
  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> keep = net::make_work_guard(io);
  std::thread thread;
};

// A blocking client that reads answers of the form the test's handler writes.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Tells the server that nothing more comes; it waits for that before it lets go.
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // Leaves with a reset, so that the server's next write fails.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }
  // Everything until the server closes.
  std::string read_to_end() {
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, n);
    return all;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The bodies of the answers in a byte stream, in order: each body is one line.
std::vector<std::string> bodies(const std::string& stream) {
  std::vector<std::string> found;
  for (std::size_t at = 0; (at = stream.find("\r\n\r\n", at)) != std::string::npos;) {
    at += 4;
    const std::size_t end = stream.find('\n', at);
    if (end == std::string::npos) break;
    found.push_back(stream.substr(at, end - at));
  }
  return found;
}

TEST(Connection, AnswersComeInTheOrderOfTheRequests) {
  const struct {
    const char* name;
    bool pipelined;  // all sent at once rather than one by one
  } cases[] = {{"one by one", false}, {"pipelined", true}};
  const std::vector<std::string> targets = {"/a", "/b", "/c", "/d"};  // the last with close
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context io{1};
    OtherThread other;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    // One slot, so that a waiter would take it if the rule let it.
    ConnectionSlots slots(io, 1, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    std::vector<bool> could_make_room;
    // Each answer is made on the other thread, the later ones sooner.
    const Serving serving = [&](const Request& request,
                                Response& response) -> net::awaitable<void> {
      const Waiter waiter{ClientKey{}, std::chrono::hours(1), true};
      could_make_room.push_back(slots.judge(waiter).kind != Verdict::wait);
      co_await net::post(other.io, net::use_awaitable);
      std::this_thread::sleep_for(std::chrono::milliseconds(4 - could_make_room.size()));
      co_await net::post(io, net::use_awaitable);
      response.status = 200;
      response.content_type = "text/plain";
      response.body = std::string(request.target) + "\n";
    };

    Client client(acceptor.local_endpoint().port());
    ASSERT_TRUE(client.connected());
    tcp::socket socket(io);
    acceptor.accept(socket);
    auto served = net::co_spawn(
        io, [&]() -> net::awaitable<void> { co_await serve_connection(socket, slots, serving); },
        net::use_future);
    std::thread serving_thread([&] { io.run(); });

    std::string requests;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const bool last = i + 1 == targets.size();
      requests += "GET " + targets[i] + " HTTP/1.1\r\nHost: x\r\n";
      requests += last ? "Connection: close\r\n\r\n" : "\r\n";
      if (!c.pipelined) {
        ASSERT_TRUE(client.send(requests));
        requests.clear();
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (c.pipelined) {
      ASSERT_TRUE(client.send(requests));
    }
    EXPECT_EQ(bodies(client.read_to_end()), targets);
    client.end_sending();
    served.get();
    serving_thread.join();
    EXPECT_EQ(could_make_room, std::vector<bool>(targets.size(), false));
    EXPECT_EQ(slots.taken(), 0u);
  }
}

// The client has gone by the time the answer is written: the failure is logged at the
// error level for an error answer, and for a status answer ends the request silently.
TEST(Connection, AFailedWriteIsLoggedForAnErrorAnswerOnly) {
  const struct {
    const char* name;
    bool error_answer;
  } cases[] = {{"error answer", true}, {"status answer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context io{1};
    OtherThread other;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    ConnectionSlots slots(io, 1);
    ServiceLogger logger("test");
    std::promise<void> head_read, client_gone;
    auto gone = client_gone.get_future().share();
    const Serving serving = [&](const Request& request,
                                Response& response) -> net::awaitable<void> {
      head_read.set_value();
      co_await net::post(other.io, net::use_awaitable);
      gone.wait();
      co_await net::post(io, net::use_awaitable);
      Context context(logger, request, response);
      if (c.error_answer) {
        respond_error(HandlerError{HttpError{404, "Not Found"}}, context);
      } else {
        context.answer(200, kTextType, "{}");
      }
    };

    Client client(acceptor.local_endpoint().port());
    ASSERT_TRUE(client.connected());
    tcp::socket socket(io);
    acceptor.accept(socket);
    yuntai::testing::StdoutCapture capture;
    auto served = net::co_spawn(
        io, [&]() -> net::awaitable<void> { co_await serve_connection(socket, slots, serving); },
        net::use_future);
    std::thread serving_thread([&] { io.run(); });
    ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    head_read.get_future().wait();
    client.reset();
    client_gone.set_value();
    served.get();
    serving_thread.join();
    const std::string out = capture.text();
    if (c.error_answer) {
      EXPECT_NE(out.find("\"level\":\"ERROR\",\"prefix\":\"test\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"message\":\"write tcp 127.0.0.1:"), std::string::npos) << out;
      EXPECT_NE(out.find(": write: "), std::string::npos) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace

}  // namespace yuntai::service
