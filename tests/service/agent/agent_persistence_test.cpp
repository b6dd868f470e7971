// The running agent on whether a connection stays open after an answer: "close" in
// Connection wins wherever it stands, and an HTTP/1.0 request framed by
// Transfer-Encoding is answered and closed, its body never read as a request.

#include <string>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "raw_http.h"

namespace yuntai::service::testing {
namespace {

class AgentPersistence : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  AgentProcess agent_;
};

// Each request is followed by another on the same connection, which must never be
// answered.
TEST_F(AgentPersistence, AnswerThenClose) {
  const struct {
    const char* request;
    unsigned status;
  } cases[] = {
      // "close" among other options, in any position and case.
      {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: Close\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, close\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close , keep-alive\r\n\r\n", 200},
      // HTTP/1.0 with Transfer-Encoding, with or without Content-Length beside it.
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
       "0\r\n\r\n",
       405},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n", 200},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "Connection: keep-alive\r\n\r\n0\r\n\r\n",
       405},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
       "Connection: keep-alive\r\n\r\nhello",
       200},
      // HTTP/1.1 may be refused for both (RFC 9112, section 6.1).
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection;
    connection.send(std::string(c.request) + "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_FALSE(connection.read_answer()) << "a second answer";
  }
}

}  // namespace
}  // namespace yuntai::service::testing
