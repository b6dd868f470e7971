// The running agent on the head of a request: the head limit counted over every byte
// whatever the reads take at once, the Host an HTTP/1.1 request must name, and an
// HTTP/1.0 request framed both ways.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "raw_http.h"
#include "support/sized_heads.h"

namespace yuntai::service::testing {
namespace {

// The whole head, request line included, may hold this many bytes.
constexpr std::size_t kHeadLimit = (1u << 20) + 4096;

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

TEST_F(AgentHead, LimitCountsEveryByteOfAFirstOrAPipelinedHead) {
  // Behind a large head, a request's first parse finds what the reads before brought.
  const std::string before =
      "GET /x HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(60'000, 'b') + "\r\n\r\n";
  for (const char* shape : {"long first field", "short fields first"}) {
    for (const bool pipelined : {false, true}) {
      for (const std::size_t total : {kHeadLimit, kHeadLimit + 1}) {
        SCOPED_TRACE(std::string(shape) + (pipelined ? ", behind a 60 KB head, " : ", first, ") +
                     std::to_string(total) + " bytes");
        const std::string head = yuntai::testing::sized_head(total, shape);
        ASSERT_EQ(head.size(), total);
        RawConnection connection;
        connection.send((pipelined ? before : "") + head);
        if (pipelined) {
          const auto first = connection.read_answer();
          ASSERT_TRUE(first);
          EXPECT_EQ(first->status, 404u);
        }
        if (total <= kHeadLimit) {
          const auto answer = connection.read_answer();
          ASSERT_TRUE(answer);
          EXPECT_EQ(answer->status, 200u);
        } else {
          expect_answer_then_close(connection, 431);
        }
      }
    }
  }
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
