// The running agent on the head of a request: every case of the head limit, counted
// over every byte whatever the reads take at once, the Host an HTTP/1.1 request must name, and an
// HTTP/1.0 request framed both ways.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "head_limit.h"
#include "raw_http.h"
#include "support/sized_heads.h"

namespace yuntai::service::testing {
namespace {

void expect_answer_then_close(RawConnection& connection, unsigned status) {
  const auto answer = connection.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, status);
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(connection.closed_by_server());
  EXPECT_FALSE(connection.read_answer()) << "a second answer";
}

class AgentHead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  AgentProcess agent_;
};

// Every case of the head limit in one table: heads at the limit and one byte over in
// the shapes that show how a parser counts what it takes a read at a time, sent whole,
// with the request line on its own first, or behind a large head on the same
// connection, whose reads bring part of the next.
TEST_F(AgentHead, HeadLimitHoldsForEveryByteOfTheHead) {
  enum class Sending { whole, line_first, behind_a_large_head };
  struct Case {
    std::string name;
    std::string head;
    Sending sending;
    unsigned status;
  };
  const auto status_for = [](std::size_t total) { return total <= kHeadLimit ? 200u : 431u; };
  std::vector<Case> cases;
  for (const char* shape : {"long first field", "short fields first"}) {
    for (const Sending sending : {Sending::whole, Sending::behind_a_large_head}) {
      for (const std::size_t total : {kHeadLimit, kHeadLimit + 1}) {
        cases.push_back({std::string(shape) + ", " + std::to_string(total) + " bytes",
                         yuntai::testing::sized_head(total, shape), sending, status_for(total)});
      }
    }
  }
  const struct {
    const char* name;
    std::size_t total, target;
    Sending sending;
  } long_lines[] = {
      {"at the limit, short line", kHeadLimit, 2, Sending::whole},
      {"one byte over, short line", kHeadLimit + 1, 2, Sending::whole},
      {"at the limit, line sent first", kHeadLimit, 2, Sending::line_first},
      {"one byte over, line sent first", kHeadLimit + 1, 2, Sending::line_first},
      {"at the limit, 600 KB line", kHeadLimit, 600'000, Sending::whole},
      {"one byte over, 600 KB line", kHeadLimit + 1, 600'000, Sending::whole},
      {"one byte over, 600 KB line sent first", kHeadLimit + 1, 600'000, Sending::line_first},
  };
  for (const auto& l : long_lines) {
    cases.push_back(
        {l.name, head_of(l.total, status_target_of(l.target)), l.sending, status_for(l.total)});
  }
  cases.push_back({"1 KiB under", head_of(kHeadLimit - 1024), Sending::whole, 200});
  cases.push_back({"8 KiB over", head_of(kHeadLimit + 8192), Sending::whole, 431});

  // Behind a large head, a request's first parse finds what the reads before brought.
  const std::string large =
      "GET /x HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(60'000, 'b') + "\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection;
    if (c.sending == Sending::line_first) {
      const auto line_end = c.head.find("\r\n") + 2;
      ASSERT_TRUE(connection.send(c.head.substr(0, line_end)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // so that it is read alone
      connection.send(c.head.substr(line_end));
    } else {
      connection.send((c.sending == Sending::behind_a_large_head ? large : "") + c.head);
    }
    if (c.sending == Sending::behind_a_large_head) {
      const auto first = connection.read_answer();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 404u);
    }
    if (c.status == 431) {
      expect_answer_then_close(connection, 431);
    } else {
      const auto answer = connection.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
    }
  }
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")->status, 200u);
}

TEST_F(AgentHead, Http11RequestsNameOneAuthorityInHost) {
  const struct {
    const char* request;
    unsigned status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: a:80\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: [::1]:1323\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection;
    connection.send(c.request);
    if (c.status == 400) {
      expect_answer_then_close(connection, 400);
    } else {
      const auto answer = connection.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
    }
  }
}

TEST_F(AgentHead, Http10FramedBothWaysIsAnsweredThenClosed) {
  const struct {
    const char* request;
    unsigned status;
  } cases[] = {
      // Whatever follows the head is never read as a request of its own.
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "Connection: keep-alive\r\n\r\n0\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       405},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
       "Connection: keep-alive\r\n\r\nhelloGET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       200},
      // HTTP/1.1 may be refused for it (RFC 9112, section 6.1).
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection;
    connection.send(c.request);
    expect_answer_then_close(connection, c.status);
  }
}

}  // namespace
}  // namespace yuntai::service::testing
