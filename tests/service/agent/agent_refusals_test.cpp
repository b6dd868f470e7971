// The running agent on requests RFC 9112 refuses: each answered 400 by the error
// responder and closed, nothing after it read as a request, however the bytes arrive;
// and their near neighbours, which are served.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "raw_http.h"

namespace yuntai::service::testing {
namespace {

class AgentRefusals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  AgentProcess agent_;
};

// A request sent as `first`, then, once that has been read alone, `later`.
struct Sent {
  std::string first;
  std::string later;
};

void send(RawConnection& connection, const Sent& sent) {
  connection.send(sent.first);
  if (sent.later.empty()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  connection.send(sent.later);
}

// A chunked POST whose body is `chunks`, and a GET behind it that must never be served
// as a request of its own when the body is refused.
std::string chunked_post(const std::string& chunks) {
  return "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
         "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
}

TEST_F(AgentRefusals, RefuseWith400AndClose) {
  const Sent cases[] = {
      // The target.
      {"GET /#top HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"GET /?pretty#x HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"GET ftp://host/ HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"GET urn:x HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"GET http:// HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      // Host: an HTTP/1.1 request names one authority.
      {"GET / HTTP/1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a:x\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", ""},
      // A folded field, whatever its length: far below the head limit, never 431.
      {"GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n c\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(4'100, 'b') + "\r\n c\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n " + std::string(4'200, 'c') + "\r\n\r\n", ""},
      // A lone CR before the request line, in one send or on its own first.
      {"\rGET / HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"\r", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"\r\n\r", "\rGET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      // Chunk lines that are not the grammar's: a bare LF or CR in an extension's quoted
      // value (which a front end that ends lines at LF would frame otherwise), a quote
      // left open, bytes no extension may hold, a size that is not one.
      {chunked_post("5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=\"x\ry\"\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=\"abc\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=\"abc"), "\r\nhello\r\n0\r\n\r\n"},
      {chunked_post("5\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=b\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a b\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("5;a=\"\x01\"\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post(" 5\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("0x5\r\nhello\r\n0\r\n\r\n"), ""},
      {chunked_post("10000000000000000\r\n"), ""},
      {chunked_post("5\r\nhelloX\r\n0\r\n\r\n"), ""},
      // A trailer section as a head's fields: no fold, no line without a name.
      {chunked_post("0\r\nX-T: a\r\n b\r\n\r\n"), ""},
      {chunked_post("0\r\n b\r\n\r\n"), ""},
      {chunked_post("0\r\nX-T\r\n\r\n"), ""},
      {chunked_post("0\r\nX-T: a\nX-U: b\r\n\r\n"), ""},
  };
  for (const Sent& c : cases) {
    SCOPED_TRACE(c.first.substr(0, 200) + c.later);
    RawConnection connection;
    send(connection, c);
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(answer->header("content-type"), "application/json; charset=UTF-8");
    EXPECT_EQ(answer->body, "{\"message\":\"Bad Request\"}\n");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_FALSE(connection.read_answer()) << "a second answer";
  }
}

// What lies just inside the rules, each followed on the same connection by a request
// that must be answered too.
TEST_F(AgentRefusals, ServeWhatTheRulesAdmit) {
  const struct {
    Sent sent;
    unsigned status;
  } cases[] = {
      {{"GET http://host:1323/ HTTP/1.1\r\nHost: host\r\n\r\n", ""}, 200},
      {{"GET https://host/?pretty HTTP/1.1\r\nHost: a\r\n\r\n", ""}, 200},
      {{"GET / HTTP/1.1\r\nHost:\r\n\r\n", ""}, 200},
      {{"GET / HTTP/1.1\r\nHost: a:80\r\n\r\n", ""}, 200},
      {{"GET / HTTP/1.1\r\nHost: [::1]:1323\r\n\r\n", ""}, 200},
      {{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", ""}, 200},
      // Empty lines before the request line, the CR and LF of one in separate reads.
      {{"\r\n\r\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", ""}, 200},
      {{"\r", "\nGET / HTTP/1.1\r\nHost: a\r\n\r\n"}, 200},
      // Chunk extensions as the grammar has them, blanks around ";" and "=", quoted
      // pairs; a trailer field; the lines split across reads.
      {{"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;a=b;c=\"d\\\"e;f\" ; g = h\t;i\r\nhello\r\n00\r\nX-T: v\r\n\r\n",
        ""},
       405},
      {{"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;a=\"b",
        "\"\r\nhello\r\n0\r\n\r\n"},
       405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.first + c.sent.later);
    RawConnection connection;
    send(connection, c.sent);
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto next = connection.read_answer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200u);
  }
}

}  // namespace
}  // namespace yuntai::service::testing
