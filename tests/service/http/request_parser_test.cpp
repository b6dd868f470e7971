// The parser of one request on bytes alone: what it refuses by itself, where the head
// limit lies however the head arrives, and the request line's memory.

#include "service/http/request_parser.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>

namespace yuntai::service {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

// Feeds the pieces one after another as reads would deliver them, each parse dropping
// the bytes the parser used; the error of the head, or none once it is done.
error_code parse_head(RequestParser& parser, const std::vector<std::string>& pieces) {
  std::string pending;
  for (const std::string& piece : pieces) {
    pending += piece;
    for (;;) {
      error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec || parser.is_header_done()) return ec;
    }
  }
  return http::error::need_more;
}

class RequestParserTest : public ::testing::Test {
 protected:
  error_code parse(const std::vector<std::string>& pieces) {
    RequestParser parser(line_);
    return parse_head(parser, pieces);
  }

  HeadBudget budget_{kHeadBudgetBytes};
  HeadAccount account_{budget_};
  RequestLine line_{account_};
};

TEST_F(RequestParserTest, RefusesWhatRfc9112AnswersWith400) {
  const error_code ok;
  const struct {
    const char* request;
    error_code expected;
  } cases[] = {
      {"GET /#top HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET /?pretty#x HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET http://host/#x HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET ftp://host/ HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET mailto:a@b HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET host:1323 HTTP/1.1\r\n\r\n", http::error::bad_target},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", http::error::bad_value},
      {"GET / HTTP/1.1\r\nhost: a\r\nX: y\r\nHOST: b\r\n\r\n", http::error::bad_value},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", http::error::bad_transfer_encoding},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", ok},
      {"GET http://host:1323/ HTTP/1.1\r\n\r\n", ok},
      {"GET HTTPS://host/?pretty HTTP/1.1\r\n\r\n", ok},
      {"GET /a:b HTTP/1.1\r\n\r\n", ok},
      {"OPTIONS * HTTP/1.1\r\n\r\n", ok},
      {"CONNECT host:443 HTTP/1.1\r\n\r\n", ok},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse({c.request}), c.expected);
  }
}

TEST_F(RequestParserTest, HoldsTheFramingOfAnHttp10RequestWithTransferEncodingFaulty) {
  const struct {
    const char* request;
    bool faulty;
  } cases[] = {
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RequestParser parser(line_);
    ASSERT_EQ(parse_head(parser, {c.request}), error_code());
    EXPECT_EQ(parser.framing_faulty(), c.faulty);
  }
}

// A head of exactly `total` bytes whose target is `target_bytes` long.
std::string head_of(std::size_t total, std::size_t target_bytes) {
  const std::string line = "GET /" + std::string(target_bytes - 1, 't') + " HTTP/1.1\r\n";
  const std::string field = "X-Filler: ";
  return line + field + std::string(total - line.size() - field.size() - 4, 'f') + "\r\n\r\n";
}

// The pieces of `head` as a client might send them.
std::vector<std::string> delivered(const std::string& head, std::string_view how) {
  if (how == "at once") return {head};
  if (how == "line first") {
    const auto line_end = head.find("\r\n") + 2;
    return {head.substr(0, line_end), head.substr(line_end)};
  }
  std::vector<std::string> pieces;  // "in 64 KiB reads"
  for (std::size_t at = 0; at < head.size(); at += 65536) pieces.push_back(head.substr(at, 65536));
  return pieces;
}

TEST_F(RequestParserTest, CountsTheWholeHeadTowardTheLimitHoweverItArrives) {
  for (const std::size_t target : {std::size_t{1}, std::size_t{4000}, std::size_t{700'000}}) {
    for (const char* how : {"at once", "line first", "in 64 KiB reads"}) {
      SCOPED_TRACE("target of " + std::to_string(target) + " bytes, " + how);
      EXPECT_EQ(parse(delivered(head_of(kHeadLimitBytes, target), how)), error_code());
      EXPECT_EQ(parse(delivered(head_of(kHeadLimitBytes + 1, target), how)),
                http::error::header_limit);
    }
  }
}

TEST_F(RequestParserTest, RefusesARequestLineLongerThanTheLimit) {
  const std::string line = "GET /" + std::string(kHeadLimitBytes, 't') + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(parse({line}), http::error::header_limit);
  const std::string exact = "GET /" + std::string(kHeadLimitBytes - 16, 't') + " HTTP/1.1\r\n";
  ASSERT_EQ(exact.size(), kHeadLimitBytes);
  EXPECT_EQ(parse({exact + "\r\n"}), http::error::header_limit);  // no room for the blank line
}

TEST_F(RequestParserTest, RequestLineBeyondTheAllowanceNeedsTheBudget) {
  HeadBudget spent(0);
  HeadAccount account(spent, 8192);
  RequestLine line(account);
  const std::string short_target = "GET /" + std::string(8000, 'a') + " HTTP/1.1\r\n\r\n";
  const std::string long_target = "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
  {
    RequestParser parser(line);
    EXPECT_EQ(parse_head(parser, {short_target}), error_code());
  }
  RequestParser parser(line);
  EXPECT_EQ(parse_head(parser, {long_target}), http::error::header_limit);
  EXPECT_EQ(line.capacity(), 0u);
  EXPECT_EQ(account.held(), 0u);
}

TEST_F(RequestParserTest, KeepsTheRequestLineAndGivesBackAHugeOnesStorage) {
  {
    RequestParser parser(line_);
    ASSERT_EQ(parse_head(parser, {"GET /?pretty HTTP/1.0\r\nExpect: 100-continue\r\n\r\n"}),
              error_code());
    EXPECT_EQ(line_.method(), "GET");
    EXPECT_EQ(line_.target(), "/?pretty");
    EXPECT_EQ(line_.version, 10);
    EXPECT_TRUE(line_.expects_continue);
  }
  std::string target(1'000'000, 'x');
  target.front() = '/';
  {
    RequestParser parser(line_);
    ASSERT_EQ(parse_head(parser, {"GET " + target + " HTTP/1.1\r\n\r\n"}), error_code());
    EXPECT_EQ(line_.target(), target);
    EXPECT_GT(account_.charged(), 0u);
  }
  line_.clear();
  EXPECT_EQ(line_.capacity(), 0u);
  EXPECT_EQ(account_.held(), 0u);
  EXPECT_EQ(budget_.available(), kHeadBudgetBytes);
}

}  // namespace
}  // namespace yuntai::service
