// The running agent at the edges of its HTTP layer: what it refuses by itself, and a
// flood of huge stalled heads, which the head budget turns
// away while ordinary clients are served.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "head_limit.h"
#include "raw_http.h"

namespace yuntai::service::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);

class AgentLimits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  AgentProcess agent_;
};

TEST_F(AgentLimits, RefuseWhatRfc9112RefusesWith400AndClose) {
  const std::string cases[] = {
      "GET /#top HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /?pretty#x HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",
      "GET ftp://host/ HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET urn:x HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET http:// HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n",
      // A folded field, whatever its length: far below the head limit, never 431.
      "GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n c\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(4'100, 'b') + "\r\n c\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n " + std::string(4'200, 'c') + "\r\n\r\n",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    RawConnection connection;
    connection.send(request);
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(answer->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer->body, "400 Bad Request");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());
  }
  const char* const served[] = {
      "GET http://host:1323/ HTTP/1.1\r\nHost: host\r\n\r\n",
      "GET https://host/?pretty HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  for (const char* request : served) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request)->status, 200u);
  }
}

TEST_F(AgentLimits, AnswerHttp10WithTransferEncodingThenClose) {
  const struct {
    const char* request;
    unsigned status;
  } cases[] = {
      // Whatever follows the head is never read as a request of its own.
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
       "0\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       405},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n"
       "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection;
    connection.send(c.request);
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_FALSE(connection.read_answer()) << "a second answer";
  }
}

// Many clients that each send 300 KB of head and stall need more than the budget: some
// are answered 431 and closed, while an ordinary client is served, and what the
// stalled ones held comes back when they go.
TEST_F(AgentLimits, HugeStalledHeadsAreTurnedAwayOnceTheBudgetIsSpent) {
  const std::string stalled_head =
      "GET / HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(300'000, 'f');
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(flood.back()->connected());
    flood.back()->send(stalled_head);
  }

  RawConnection* refused = nullptr;
  for (const auto give_up = Clock::now() + kPatience; !refused && Clock::now() < give_up;) {
    for (const auto& connection : flood) {
      if (connection->closed_by_server(milliseconds(0))) {
        refused = connection.get();
        break;
      }
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(refused) << "no stalled head was turned away";
  const auto answer = refused->read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 431u);
  EXPECT_EQ(answer->header("connection"), "close");

  // A head of 4 KiB fits in the floor every connection has, however spent the budget.
  EXPECT_EQ(exchange(head_of(4 << 10, status_target_of(2)))->status, 200u);

  flood.clear();
  unsigned status = 0;
  for (const auto give_up = Clock::now() + kPatience; status != 200 && Clock::now() < give_up;) {
    const auto full = exchange(head_of(kHeadLimit, status_target_of(2)));
    status = full ? full->status : 0;
    if (status != 200) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(status, 200u) << "the budget did not come back";
  EXPECT_TRUE(agent_.running());
}

}  // namespace
}  // namespace yuntai::service::testing
