// A connection whose requests are placed on another thread: each is served where it is
// placed, the answers keep the order of the requests, and the connection ends cleanly
// wherever it is.

#include "service/http/session.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

namespace yuntai::service {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// A thread with its own io_context, named by what it serves.
struct NamedThread {
  explicit NamedThread(std::string thread_name) : name(std::move(thread_name)) {
    thread = std::thread([this] { io.run(); });
  }
  ~NamedThread() {
    keep.reset();
    io.stop();
    thread.join();
  }
  std::string name;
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

TEST(Session, RequestsAreServedWherePlacedAndAnsweredInOrder) {
  const struct {
    const char* name;
    std::vector<std::string> targets;  // the last one is sent with Connection: close
    bool pipelined;                    // all sent at once rather than one by one
  } cases[] = {
      {"there and back", {"/lane", "/lane", "/home", "/lane", "/home"}, false},
      {"ends on the other thread", {"/home", "/lane", "/lane"}, false},
      {"pipelined", {"/lane", "/home", "/lane", "/lane", "/home", "/lane"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedThread home("home"), lane("lane");
    const Serving serving{[&](const Request& request, Response& response) -> net::awaitable<void> {
                            const bool on_lane = lane.thread.get_id() == std::this_thread::get_id();
                            const bool on_home = home.thread.get_id() == std::this_thread::get_id();
                            response.status = 200;
                            response.content_type = "text/plain";
                            response.body = std::string(request.target) + " on " +
                                            (on_lane   ? "lane"
                                             : on_home ? "home"
                                                       : "another thread") +
                                            "\n";
                            co_return;
                          },
                          [&](const Request& request) -> net::io_context* {
                            return request.target == "/lane" ? &lane.io : nullptr;
                          }};

    tcp::acceptor acceptor(home.io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    Client client(acceptor.local_endpoint().port());
    ASSERT_TRUE(client.connected());
    tcp::socket socket(home.io);
    acceptor.accept(socket);
    std::thread::id ended_on;
    auto served = net::co_spawn(
        home.io,
        [&]() -> net::awaitable<void> {
          co_await serve_connection(std::move(socket), serving);
          ended_on = std::this_thread::get_id();
        },
        net::use_future);

    std::string requests;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      const bool last = i + 1 == c.targets.size();
      requests += "GET " + c.targets[i] + " HTTP/1.1\r\nHost: x\r\n";
      requests += last ? "Connection: close\r\n\r\n" : "\r\n";
      expected.push_back(c.targets[i] + " on " + (c.targets[i] == "/lane" ? "lane" : "home"));
      if (!c.pipelined) {
        ASSERT_TRUE(client.send(requests));
        requests.clear();
        // One at a time: the next request goes only once this one is answered.
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (c.pipelined) {
      ASSERT_TRUE(client.send(requests));
    }
    EXPECT_EQ(bodies(client.read_to_end()), expected);
    client.end_sending();
    served.get();
    EXPECT_EQ(ended_on, home.thread.get_id()) << "a connection ends on its own thread";
  }
}

}  // namespace
}  // namespace yuntai::service
