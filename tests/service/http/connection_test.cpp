// The connection's pieces: the head budget and the read buffer charged to it; and a
// connection whose requests are answered on another thread, as status requests are
// sampled: the answers keep the order of the requests, one by one or pipelined, the
// connection is not one to make room while a request is being handled, it ends
// cleanly, and a failed write of an error answer is logged.

#include "service/http/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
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

// ---- Head budget ----

namespace {

TEST(HeadBudget, TakesOnlyWhatIsLeft) {
  HeadBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(41));
  EXPECT_EQ(budget.available(), 40u);
  EXPECT_TRUE(budget.take(40));
  EXPECT_EQ(budget.available(), 0u);
  budget.give_back(100);
  EXPECT_EQ(budget.available(), 100u);
}

TEST(HeadAccount, ChargesOnlyWhatLiesBeyondTheAllowance) {
  HeadBudget budget(1000);
  HeadAccount account(budget, 100);
  const struct {
    const char* name;
    std::size_t from, to;
    bool granted;
    std::size_t held, charged, available;
  } steps[] = {
      {"within the allowance", 0, 100, true, 100, 0, 1000},
      {"a second holding past it", 0, 50, true, 150, 50, 950},
      {"growth the budget has room for", 100, 1000, true, 1050, 950, 50},
      {"growth past the budget, refused", 50, 200, false, 1050, 950, 50},
      {"shrinking gives back", 1000, 10, true, 60, 0, 1000},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(account.resize(step.from, step.to), step.granted);
    EXPECT_EQ(account.held(), step.held);
    EXPECT_EQ(account.charged(), step.charged);
    EXPECT_EQ(budget.available(), step.available);
  }
}

TEST(HeadAccount, GivesBackItsChargeWhenItEnds) {
  HeadBudget budget(1000);
  {
    HeadAccount account(budget, 100);
    ASSERT_TRUE(account.resize(0, 600));
    EXPECT_EQ(budget.available(), 500u);
  }
  EXPECT_EQ(budget.available(), 1000u);
}

TEST(HeadAccount, OthersNeverReachIntoTheAllowance) {
  HeadBudget budget(1000);
  HeadAccount greedy(budget, 100);
  ASSERT_TRUE(greedy.resize(0, 1100));
  EXPECT_EQ(budget.available(), 0u);
  HeadAccount ordinary(budget, 100);
  EXPECT_TRUE(ordinary.resize(0, 100));
  EXPECT_FALSE(ordinary.resize(100, 101));
}

}  // namespace

// ---- Read buffer ----

namespace {

namespace net = boost::asio;

void append(ReadBuffer& buffer, std::string_view text) {
  const auto room = buffer.prepare(text.size());
  std::memcpy(room.data(), text.data(), text.size());
  buffer.commit(text.size());
}

std::string contents(const ReadBuffer& buffer) {
  const auto bytes = buffer.data();
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(ReadBuffer, GrowsByDoublingOrToWhatIsAskedAndChargesItsStorage) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  ReadBuffer buffer(account, 1 << 20);
  const struct {
    std::size_t prepared;
    std::size_t capacity;
  } steps[] = {{512, 512}, {512, 1024}, {100, 2048}, {5000, 6124}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.prepared);
    append(buffer, std::string(step.prepared, 'x'));
    EXPECT_EQ(buffer.capacity(), step.capacity);
    EXPECT_EQ(account.held(), step.capacity);
  }
  EXPECT_EQ(buffer.size(), 512u + 512 + 100 + 5000);
}

TEST(ReadBuffer, KeepsUnconsumedBytesAcrossGrowthAndCompaction) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  ReadBuffer buffer(account, 1 << 20);
  append(buffer, "GET / HTTP/1.1\r\n");
  buffer.consume(4);
  append(buffer, std::string(600, 'a'));  // grows
  EXPECT_EQ(contents(buffer), "/ HTTP/1.1\r\n" + std::string(600, 'a'));
  buffer.consume(buffer.size() - 3);
  append(buffer, std::string(buffer.capacity() - 3, 'b'));  // fits once compacted
  EXPECT_EQ(contents(buffer), "aaa" + std::string(buffer.capacity() - 3, 'b'));
}

TEST(ReadBuffer, RefusesGrowthPastTheMaximumOrTheBudgetAndKeepsItsBytes) {
  HeadBudget budget(1024);
  HeadAccount account(budget, 1024);
  ReadBuffer buffer(account, 4096);
  append(buffer, std::string(2048, 'a'));  // the allowance and the whole budget
  EXPECT_EQ(budget.available(), 0u);
  EXPECT_THROW(buffer.prepare(1), std::length_error);
  EXPECT_EQ(contents(buffer), std::string(2048, 'a'));
  EXPECT_EQ(account.held(), 2048u);

  HeadBudget roomy(1 << 20);
  HeadAccount other(roomy, 0);
  ReadBuffer small(other, 1000);
  append(small, std::string(1000, 'c'));
  EXPECT_THROW(small.prepare(1), std::length_error);
  EXPECT_EQ(small.size(), 1000u);
}

TEST(ReadBuffer, ShrinkAndReleaseGiveTheStorageBack) {
  HeadBudget budget(1 << 20);
  HeadAccount account(budget, 0);
  {
    ReadBuffer buffer(account, 1 << 20);
    append(buffer, std::string(300'000, 'a'));  // mapped storage
    buffer.consume(300'000 - 10);
    buffer.shrink_to(4096);
    EXPECT_EQ(buffer.capacity(), 4096u);
    EXPECT_EQ(account.held(), 4096u);
    EXPECT_EQ(contents(buffer), std::string(10, 'a'));
    buffer.shrink_to(0);
    EXPECT_EQ(buffer.capacity(), 10u);  // the contents stay
    buffer.release();
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(account.held(), 0u);
    append(buffer, std::string(200'000, 'b'));
  }
  EXPECT_EQ(account.held(), 0u);
  EXPECT_EQ(budget.available(), std::size_t{1} << 20);
}

}  // namespace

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
