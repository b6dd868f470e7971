// The running agent's answers over loopback, request bytes exactly as sent.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "raw_http.h"

namespace yuntai::service::testing {
namespace {

// Sends raw HTTP requests to a running agent and checks status, headers, body and whether the
// connection stays open. The fixture waits until the agent listens before a test body starts, and
// gtest builds a new fixture, with its own agent_, for each test. One-off requests go through
// exchange; tests about connection reuse, pipelining or early closing hold a RawConnection and
// read its answers in order. Several tests end with one more plain request, to show that bad input
// did not stop the service, and some also search the agent's output for log lines.
constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kText = "text/plain; charset=UTF-8";
constexpr const char* kAllow = "OPTIONS, GET";
// A marker for the table, not a body that is ever expected literally.
constexpr const char* kStatusDocument = "<status document>";

bool looks_like_status_document(const std::string& body) {
  // The prefix test comes first, so back() is not reached with an empty body. Since a line feed is
  // refused, /?pretty must give the status document on one line too, unlike the JSON errors, which
  // it indents.
  return body.rfind("{\"cpu\":", 0) == 0 && body.back() == '}' &&
         body.find("\"netTraffic\":{") != std::string::npos && body.find('\n') == std::string::npos;
}

// Sends `request` alone and expects `status`, "Connection: close" and the end.
void expect_answer_then_close(const std::string& request, unsigned status) {
  RawConnection c;
  // The result of send is not checked: an agent that refuses early may close before it has taken
  // the whole request, and the answer is what counts.
  c.send(request);
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, status);
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_server());
}

class AgentAnswers : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; the agent's output goes into the
  // message to show why it did not start.
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  // The next request is answered, and nothing so far has been worth a log line.
  void expect_still_serving_silently() {
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")->status, 200u);
    // The quoted key "level" is taken as the mark of a log line; the start banner may be there
    // without failing the check.
    EXPECT_EQ(agent_.output().find("\"level\""), std::string::npos);
  }

  AgentProcess agent_;
};

struct AnswerCase {
  const char* request;
  unsigned status;
  const char* allow;         // nullptr: no Allow header
  const char* content_type;  // nullptr: no Content-Type header
  const char* body;          // kStatusDocument: any status document
};

TEST_F(AgentAnswers, AnswerEachRequestAsTheTableSays) {
  const std::string post_with_body =
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello=world";
  const AnswerCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 200, nullptr, kText, kStatusDocument},
      {"GET /?pretty HTTP/1.1\r\nHost: a\r\n\r\n", 200, nullptr, kText, kStatusDocument},
      // Empty lines before the request line are ignored.
      {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 200, nullptr, kText, kStatusDocument},
      {"\r\n\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, kJson,
       "{\"message\":\"Not Found\"}\n"},
      // A later HTTP/1 minor version is served as HTTP/1.1.
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", 200, nullptr, kText, kStatusDocument},
      {"GET /x HTTP/1.9\r\nHost: a\r\n\r\n", 404, nullptr, kJson, "{\"message\":\"Not Found\"}\n"},
      {"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, kJson,
       "{\"message\":\"Not Found\"}\n"},
      {"GET // HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, kJson, "{\"message\":\"Not Found\"}\n"},
      {"GET /x?pretty HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, kJson,
       "{\n  \"message\": \"Not Found\"\n}\n"},
      {"HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, nullptr, ""},
      {"HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", 405, kAllow, nullptr, ""},
      {"OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n", 204, kAllow, nullptr, ""},
      {"OPTIONS /x HTTP/1.1\r\nHost: a\r\n\r\n", 404, nullptr, kJson,
       "{\"message\":\"Not Found\"}\n"},
      {post_with_body.c_str(), 405, kAllow, kJson, "{\"message\":\"Method Not Allowed\"}\n"},
      {"get / HTTP/1.1\r\nHost: a\r\n\r\n", 405, kAllow, kJson,
       "{\"message\":\"Method Not Allowed\"}\n"},
      {"DELETE /?pretty=1 HTTP/1.1\r\nHost: a\r\n\r\n", 405, kAllow, kJson,
       "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.request);
    const bool head = std::string_view(c.request).rfind("HEAD", 0) == 0;
    const auto answer = exchange(c.request, head);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line.substr(0, 9), "HTTP/1.1 ");
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->has("allow"), c.allow != nullptr);
    if (c.allow) {
      EXPECT_EQ(answer->header("allow"), c.allow);
    }
    EXPECT_EQ(answer->has("content-type"), c.content_type != nullptr);
    if (c.content_type) {
      EXPECT_EQ(answer->header("content-type"), c.content_type);
    }
    EXPECT_TRUE(answer->has("date"));
    if (std::string_view(c.body) == kStatusDocument) {
      EXPECT_TRUE(looks_like_status_document(answer->body)) << answer->body;
    } else {
      EXPECT_EQ(answer->body, c.body);
    }
    if (head || c.status == 204) {
      EXPECT_FALSE(answer->has("content-length"));
    } else {
      EXPECT_EQ(answer->header("content-length"), std::to_string(answer->body.size()));
    }
  }
  EXPECT_EQ(agent_.output().find("\"level\""), std::string::npos)
      << "no log lines for plain answers";
}

TEST_F(AgentAnswers, KeepHttp11ConnectionsOpenUnlessAskedToClose) {
  RawConnection c;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto answer = c.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    // HTTP/1.1 connections persist by default, so an answer that keeps one open needs no
    // Connection header.
    EXPECT_FALSE(answer->has("connection"));
  }
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const auto last = c.read_answer();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(AgentAnswers, CloseHttp10ConnectionsUnlessAskedToKeepThem) {
  RawConnection c;
  ASSERT_TRUE(c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  const auto kept = c.read_answer();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200u);
  EXPECT_EQ(kept->header("connection"), "keep-alive");
  // Keep-alive holds for one request only: this one does not repeat the header, so the connection
  // closes although the first had asked to keep it.
  ASSERT_TRUE(c.send("GET /x HTTP/1.0\r\n\r\n"));
  const auto closing = c.read_answer();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->status, 404u);
  EXPECT_EQ(closing->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(AgentAnswers, AnswerPipelinedRequestsInOrder) {
  RawConnection c;
  ASSERT_TRUE(c.send(
      "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /nothing HTTP/1.1\r\nHost: a\r\n\r\n\r\nOPTIONS / "
      "HTTP/1.1\r\nHost: a\r\n\r\n\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: a\r\n\r\nGET /?pretty HTTP/1.1\r\nHost: a\r\n\r\n"));
  const unsigned expected[] = {200, 404, 204, 405, 200};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    const auto answer = c.read_answer(i == 3);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, expected[i]);
  }
}

TEST_F(AgentAnswers, AnswerUnreadableRequestsWith400AndGoOn) {
  const std::string tls_client_hello("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11);
  const std::string cases[] = {
      "NOT HTTP AT ALL\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header Line\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      // Body length unknown: what follows must not be served as a request of its own.
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\nGET /x "
      "HTTP/1.1\r\nHost: a\r\n\r\n",
      tls_client_hello,
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    expect_answer_then_close(request, 400);
  }
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")->status, 200u);
  EXPECT_TRUE(agent_.running());
}

TEST_F(AgentAnswers, DrainASmallChunkedBodyAndServeTheNextRequest) {
  RawConnection c;
  // The POST is refused, but its chunks must still be consumed; otherwise the bytes from 5 and
  // hello onwards would be parsed as the start of the next request.
  c.send(
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto first = c.read_answer();
  const auto second = c.read_answer();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 405u);
  EXPECT_EQ(second->status, 200u);
  expect_still_serving_silently();
}

TEST_F(AgentAnswers, CloseWithoutWaitingForABodyAnnouncedAt1GiB) {
  RawConnection c;
  // Only 10 of the 1,073,741,824 announced bytes are sent. An agent that read the body to its end
  // before answering would leave this test waiting; one that does not read it has to close,
  // because the rest could not be told from a new request.
  c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1073741824\r\n\r\nsome of it");
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405u);
  EXPECT_EQ(answer->header("connection"), "close");
  expect_still_serving_silently();
}

TEST_F(AgentAnswers, ShrugOffAClientThatLeavesMidAnswer) {
  // Held by pointer so that the client can be destroyed in the middle of the test. With three
  // answers due, the agent may still be writing when the client goes, and that must produce no log
  // line.
  auto leaving = std::make_unique<RawConnection>();
  leaving->send(
      "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost: "
      "a\r\n\r\n");
  leaving.reset();  // gone without reading
  expect_still_serving_silently();
}

TEST_F(AgentAnswers, ServeIpv4AndIpv6ClientsOnOneSocket) {
  // [::] is the IPv6 wildcard address; a socket bound to it also takes IPv4 clients unless it is
  // restricted to IPv6.
  EXPECT_NE(agent_.output().find("\u21e8 http server started on [::]:1323\n"), std::string::npos);
  RawConnection v6("::1");
  ASSERT_TRUE(v6.connected());
  v6.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto answer = v6.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

}  // namespace
}  // namespace yuntai::service::testing
