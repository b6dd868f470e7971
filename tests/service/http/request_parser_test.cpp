// The parser of one request, read as a connection reads it (Beast's header read into
// the connection's read buffer, in reads of the sizes a client's sends give): what it
// refuses by itself, where the head limit lies however the head arrives, and the
// request line's memory.

#include "service/http/request_parser.h"
#include "service/http/request_target.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

#include "service/http/head_budget.h"
#include "support/sized_heads.h"

namespace yuntai::service {

// ---- Request target ----

namespace {

TEST(RequestTarget, AcceptsOnlyTheFormsTheLayerServes) {
  const struct {
    const char* method;
    const char* target;
    bool acceptable;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/?pretty", true},
      {"GET", "/a:b", true},
      {"OPTIONS", "*", true},
      {"GET", "http://host:1323/", true},
      {"GET", "HTTP://host/", true},
      {"GET", "https://host/x", true},
      {"GET", "index.html", true},  // no scheme: answered by the router (404)
      {"CONNECT", "host:443", true},
      {"GET", "/#top", false},
      {"GET", "/x?a=1#b", false},
      {"CONNECT", "host:443#x", false},
      {"GET", "ftp://host/", false},
      {"GET", "httpx://host/", false},
      {"GET", "mailto:someone@example.org", false},
      {"GET", "host:1323", false},  // authority-form belongs to CONNECT alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(target_is_acceptable(c.method, c.target), c.acceptable);
  }
}

TEST(RequestTarget, PathAndQueryOfEachForm) {
  const struct {
    const char* target;
    const char* path;
    bool pretty;
  } cases[] = {
      {"/", "/", false},
      {"/x?pretty", "/x", true},
      {"/x?a=1&pr%65tty=", "/x", true},
      {"/x?prettyish", "/x", false},
      {"http://host:1323", "/", false},
      {"http://host:1323/y?pretty", "/y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(target_path(c.target), c.path);
    EXPECT_EQ(query_has(c.target, "pretty"), c.pretty);
  }
}

TEST(RequestTarget, HostIsOneAuthority) {
  const struct {
    const char* host;
    bool acceptable;
  } cases[] = {
      {"", true},
      {"a", true},
      {"agent.example:1323", true},
      {"a:", true},  // the port may be empty
      {"192.0.2.1:80", true},
      {"999.1.1.1", true},  // not an IPv4 address, so a registered name
      {"a%2Db", true},
      {"a,b", true},  // sub-delims belong to a registered name
      {"[::1]", true},
      {"[::1]:1323", true},
      {"[2001:db8::1]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[::ffff:192.0.2.1]", true},
      {"[1:2:3:4:5:6:192.0.2.1]", true},
      {"[v1.x:y]", true},
      {"a b", false},
      {"a, b", false},
      {"a:x", false},
      {"a:80:90", false},
      {"user@a", false},
      {"a/b", false},
      {"a%2", false},
      {"a%zz", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]", false},
      {"[192.0.2.1]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7:8::]", false},
      {"[1::2::3]", false},
      {"[:::1]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[12345::]", false},
      {"[::256.0.0.1]", false},
      {"[::01.0.0.1]", false},
      {"[1.2.3.4::]", false},
      {"[v.x]", false},
      {"[v1.]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_is_acceptable(c.host), c.acceptable);
  }
}

}  // namespace

// ---- Request parser ----

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;

// A client's bytes as reads deliver them: a read ends at the next cut (the cuts in
// ascending order), after at most
// `max_read` bytes (0: no such bound), or where the reader's buffer is full; then the
// end of the stream.
class Wire {
 public:
  explicit Wire(std::string_view bytes, std::vector<std::size_t> cuts = {},
                std::size_t max_read = 0)
      : bytes_(bytes), cuts_(std::move(cuts)), max_read_(max_read) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    if (at_ == bytes_.size()) {
      ec = net::error::eof;
      return 0;
    }
    const auto cut = std::upper_bound(cuts_.begin(), cuts_.end(), at_);
    std::size_t end = cut == cuts_.end() ? bytes_.size() : *cut;
    if (max_read_ != 0) end = std::min(end, at_ + max_read_);
    const std::size_t n = net::buffer_copy(buffers, net::buffer(bytes_.substr(at_, end - at_)));
    at_ += n;
    ec = {};
    return n;
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> cuts_;
  std::size_t max_read_;
  std::size_t at_ = 0;
};

// The read side of one connection: its read buffer, of the head limit's size, on a
// budget of its own.
class Reader {
 public:
  // Reads one head from `wire` as the connection does; the error, or none once the
  // head is done.
  error_code read_head(Wire& wire, RequestParser& parser) {
    error_code ec;
    http::read_header(wire, buffer_, parser, ec);
    while (ec && parser.resume_after(ec, buffer_)) {
      if (parser.line_end_pending()) {  // the byte after a lone CR first
        const std::size_t n = wire.read_some(buffer_.prepare(512), ec);
        if (ec) return ec;
        buffer_.commit(n);
      }
      http::read_header(wire, buffer_, parser, ec);
    }
    return ec;
  }
  ReadBuffer& buffer() { return buffer_; }

 private:
  HeadBudget budget_{kHeadBudgetBytes};
  HeadAccount account_{budget_};
  ReadBuffer buffer_{account_, kHeadLimitBytes};
};

// What the connection answers with 431.
bool too_large(const error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

class RequestParserTest : public ::testing::Test {
 protected:
  error_code parse(std::string_view request) {
    RequestParser parser(line_);
    Wire wire(request);
    return Reader().read_head(wire, parser);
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
      {"GET /#top HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET /?pretty#x HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET http://host/#x HTTP/1.1\r\nHost: host\r\n\r\n", http::error::bad_target},
      {"GET ftp://host/ HTTP/1.1\r\nHost: host\r\n\r\n", http::error::bad_target},
      {"GET mailto:a@b HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET host:1323 HTTP/1.1\r\nHost: host\r\n\r\n", http::error::bad_target},
      // An http URI with no host, or none after "//", is invalid.
      {"GET http:// HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET https://:1323/ HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET http:/x HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      {"GET http://u@a/ HTTP/1.1\r\nHost: a\r\n\r\n", http::error::bad_target},
      // A field value folded onto a further line (obs-fold).
      {"GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n c\r\n\r\n", http::error::bad_value},
      {"GET / HTTP/1.1\r\nX: b\r\n\tc\r\nHost: a\r\n\r\n", http::error::bad_value},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       http::error::bad_transfer_encoding},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", ok},
      {"GET http://host:1323/ HTTP/1.1\r\nHost: host:1323\r\n\r\n", ok},
      {"GET http://host?pretty HTTP/1.1\r\nHost: host\r\n\r\n", ok},
      {"GET http://[::1]:1323/ HTTP/1.1\r\nHost: [::1]:1323\r\n\r\n", ok},
      {"GET http://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok},
      {"GET HTTPS://host/?pretty HTTP/1.1\r\nHost: host\r\n\r\n", ok},
      {"GET /a:b HTTP/1.1\r\nHost: a\r\n\r\n", ok},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", ok},
      {"CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\n", ok},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse(c.request), c.expected);
  }
}

TEST_F(RequestParserTest, AnHttp11RequestNamesOneAuthorityInHost) {
  const error_code ok;
  const error_code bad = http::error::bad_value;
  const struct {
    const char* head;
    error_code expected;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nX-Host: a\r\n\r\n", bad},
      {"GET http://a/ HTTP/1.1\r\n\r\n", bad},  // the target's authority does not stand in
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", ok},  // empty: the agent's own name stands in
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\nHost: a:80\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\nHost: a:\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1323\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\nHost: [::1]:1323\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a:x\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a:80:90\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: user@a\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nhost: a\r\nX: y\r\nHOST: b\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", bad},  // folded onto two lines: "a b"
      {"GET / HTTP/1.0\r\n\r\n", ok},
      {"GET / HTTP/1.2\r\n\r\n", bad},  // a later HTTP/1 is read as HTTP/1.1
      {"GET / HTTP/1.9\r\nHost: a\r\n\r\n", ok},
      {"GET / HTTP/1.0\r\nHost: a b\r\n\r\n", bad},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(parse(c.head), c.expected);
  }
}

TEST_F(RequestParserTest, HoldsTheFramingOfAnHttp10RequestWithTransferEncodingFaulty) {
  const struct {
    const char* request;
    bool faulty;
  } cases[] = {
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", true},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello",
       true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RequestParser parser(line_);
    Wire wire(c.request);
    ASSERT_EQ(Reader().read_head(wire, parser), error_code());
    EXPECT_EQ(line_.method(), "POST");
    EXPECT_EQ(line_.target(), "/");
    EXPECT_EQ(parser.framing_faulty(), c.faulty);
    const std::string_view request(c.request);
    EXPECT_EQ(parser.head_bytes(), request.find("\r\n\r\n") + 4);
  }
}

TEST_F(RequestParserTest, RefusesTransferEncodingWithContentLengthOrAFaultyFieldBeside) {
  const struct {
    const char* request;
    error_code expected;
  } cases[] = {
      // RFC 9112 lets a server refuse both framings in one request; the connection
      // closes after the answer.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       http::error::bad_transfer_encoding},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       http::error::bad_content_length},
      // Past the two framing fields the rest of an HTTP/1.0 head is still read in full.
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n",
       http::error::bad_content_length},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\nBad Field\r\n\r\n",
       http::error::bad_field},
      {"POST / HTTP/1.0\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n"
       "Host: b\r\n\r\n",
       http::error::bad_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(parse(c.request), c.expected);
  }
}

// Where the reads of `head` end, from its start, when split as `how` says; with
// "byte by byte" every read is one byte.
std::vector<std::size_t> cuts_of(std::string_view head, std::string_view how) {
  const std::size_t line_bytes = head.find("\r\n") + 2;
  if (how == "a read ends inside the first field") return {line_bytes + 4};
  if (how == "the first read holds the line and several fields") return {line_bytes + 300};
  std::vector<std::size_t> cuts;
  if (how == "each read ends one byte into the next field line") {
    // Each parse then takes one field line and stops in the next: Beast alone would
    // hold none of those lines to its limit.
    for (auto end = head.find("\r\n"); end + 4 < head.size(); end = head.find("\r\n", end + 2)) {
      cuts.push_back(end + 3);
    }
  }
  return cuts;
}

TEST_F(RequestParserTest, CountsEveryByteOfTheHeadTowardTheLimitHoweverTheReadsSplitIt) {
  // A head pipelined behind a large one meets, in its first parse, what the reads of
  // the one before brought along.
  const std::string before =
      "GET /a HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(60'000, 'b') + "\r\n\r\n";
  for (const char* shape : {"long first field", "short fields first"}) {
    for (const bool pipelined : {false, true}) {
      for (const char* how : {"at once", "byte by byte", "a read ends inside the first field",
                              "the first read holds the line and several fields",
                              "each read ends one byte into the next field line"}) {
        for (const std::size_t total : {kHeadLimitBytes, kHeadLimitBytes + 1}) {
          SCOPED_TRACE(std::string(shape) + (pipelined ? ", behind a 60 KB head, " : ", first, ") +
                       how + ", " + std::to_string(total) + " bytes");
          const std::string head = yuntai::testing::sized_head(total, shape, "/t");
          ASSERT_EQ(head.size(), total);
          const std::size_t at = pipelined ? before.size() : 0;
          std::vector<std::size_t> cuts = cuts_of(head, how);
          for (std::size_t& cut : cuts) cut += at;
          const std::string bytes = (pipelined ? before : "") + head;
          Wire wire(bytes, std::move(cuts), std::string_view(how) == "byte by byte" ? 1 : 0);
          Reader reader;
          if (pipelined) {
            RequestParser first(line_);
            ASSERT_EQ(reader.read_head(wire, first), error_code());
            ASSERT_EQ(first.head_bytes(), before.size());
          }
          RequestParser parser(line_);
          const error_code ec = reader.read_head(wire, parser);
          if (total <= kHeadLimitBytes) {
            ASSERT_EQ(ec, error_code());
            EXPECT_EQ(parser.head_bytes(), total);
            EXPECT_EQ(line_.target(), "/t");
          } else {
            EXPECT_TRUE(too_large(ec)) << ec.message();
          }
        }
      }
    }
  }
}

TEST_F(RequestParserTest, TrailersAreNoPartOfTheHead) {
  const std::string head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string request =
      head + "5\r\nhello\r\n0\r\nHost: b\r\nX-Trailer: " + std::string(2000, 't') + "\r\n\r\n";
  RequestParser parser(line_);
  Wire wire(request);
  Reader reader;
  ASSERT_EQ(reader.read_head(wire, parser), error_code());
  error_code ec;
  http::read(wire, reader.buffer(), parser, ec);
  ASSERT_EQ(ec, error_code());
  EXPECT_TRUE(parser.is_done());
  EXPECT_EQ(parser.drained_bytes(), 5u);
  EXPECT_EQ(parser.head_bytes(), head.size());
}

TEST_F(RequestParserTest, RefusesARequestLineLongerThanTheLimit) {
  const std::string line = "GET /" + std::string(kHeadLimitBytes, 't') + " HTTP/1.1\r\n\r\n";
  EXPECT_TRUE(too_large(parse(line)));
  const std::string exact = "GET /" + std::string(kHeadLimitBytes - 16, 't') + " HTTP/1.1\r\n";
  ASSERT_EQ(exact.size(), kHeadLimitBytes);
  EXPECT_TRUE(too_large(parse(exact + "\r\n")));  // no room for the blank line
}

TEST_F(RequestParserTest, RequestLineBeyondTheAllowanceNeedsTheBudget) {
  HeadBudget spent(0);
  HeadAccount account(spent, 8192);
  RequestLine line(account);
  const std::string short_target = "GET /" + std::string(8000, 'a') + " HTTP/1.0\r\n\r\n";
  const std::string long_target = "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n";
  {
    RequestParser parser(line);
    Wire wire(short_target);
    EXPECT_EQ(Reader().read_head(wire, parser), error_code());
  }
  RequestParser parser(line);
  Wire wire(long_target);
  EXPECT_EQ(Reader().read_head(wire, parser), http::error::header_limit);
  EXPECT_EQ(line.capacity(), 0u);
  EXPECT_EQ(account.held(), 0u);
}

TEST_F(RequestParserTest, KeepsTheRequestLineAndGivesBackAHugeOnesStorage) {
  {
    RequestParser parser(line_);
    Wire wire("GET /?pretty HTTP/1.0\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_EQ(Reader().read_head(wire, parser), error_code());
    EXPECT_EQ(line_.method(), "GET");
    EXPECT_EQ(line_.target(), "/?pretty");
    EXPECT_EQ(line_.version, 10);
    EXPECT_TRUE(line_.expects_continue);
  }
  std::string target(1'000'000, 'x');
  target.front() = '/';
  {
    RequestParser parser(line_);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
    Wire wire(request);
    ASSERT_EQ(Reader().read_head(wire, parser), error_code());
    EXPECT_EQ(line_.target(), target);
    EXPECT_GT(account_.charged(), 0u);
  }
  line_.clear();
  EXPECT_EQ(line_.capacity(), 0u);
  EXPECT_EQ(account_.held(), 0u);
  EXPECT_EQ(budget_.available(), kHeadBudgetBytes);
}

TEST_F(RequestParserTest, SkipsEmptyLinesBeforeTheRequestLine) {
  const error_code ok;
  const struct {
    const char* request;
    std::vector<std::size_t> cuts;  // where the reads end
    error_code expected;
  } cases[] = {
      {"\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, ok},
      {"\n\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, ok},
      {"\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {1}, ok},  // the LF comes later
      {"\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {2, 3}, ok},
      {" GET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, http::error::bad_method},
      {"\r\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, http::error::bad_method},
      {"\r\n \r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, http::error::bad_method},
      // A lone CR, in the read of its own or not, whatever follows it.
      {"\rGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {}, http::error::bad_method},
      {"\rGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {1}, http::error::bad_method},
      {"\rGET /x HTTP/1.1\r\nHo", {1}, http::error::bad_method},
      {"\r\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {1, 2}, http::error::bad_method},
      {"\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {1, 3}, ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.request)));
    RequestParser parser(line_);
    Wire wire(c.request, c.cuts);
    EXPECT_EQ(Reader().read_head(wire, parser), c.expected);
    if (!c.expected) {
      EXPECT_EQ(line_.target(), "/x");
    }
  }
}

TEST_F(RequestParserTest, ReadsALaterHttp1MinorVersionAsHttp11) {
  const struct {
    std::string request;
    std::vector<std::size_t> cuts;  // where the reads end
    error_code expected;
    int version;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", {}, {}, 10},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", {}, {}, 11},
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", {}, {}, 11},
      {"GET /?pretty HTTP/1.9\r\nHost: a\r\n\r\n", {}, {}, 11},
      // Beast judges the version before the line end has come.
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", {14}, {}, 11},
      {"GET /" + std::string(70'000, 'a') + " HTTP/1.5\r\nHost: a\r\n\r\n", {}, {}, 11},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", {}, http::error::bad_version, 0},
      {"GET / HTTP/1.2x\r\nHost: a\r\n\r\n", {}, http::error::bad_version, 0},
      {"GET / HTTP/1.10\r\nHost: a\r\n\r\n", {}, http::error::bad_version, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RequestParser parser(line_);
    Wire wire(c.request, c.cuts);
    EXPECT_EQ(Reader().read_head(wire, parser), c.expected);
    EXPECT_EQ(line_.version, c.version);
  }
}

// A fold whose value outgrows Beast's 4 KiB of unfolding fails as over the header
// limit; the connection then tells it from a head that is too large.
TEST_F(RequestParserTest, TellsAFoldedHeadFromOneTooLarge) {
  const std::string long_fold =
      "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(4100, 'v') + "\r\n w\r\n\r\n";
  EXPECT_TRUE(too_large(parse(long_fold))) << "Beast's own refusal, as the connection gets it";
  const struct {
    std::string head;
    bool folds;
  } cases[] = {
      {long_fold, true},
      {"GET / HTTP/1.1\r\nX: a\r\n\tb", true},
      {"GET / HTTP/1.1\nX: a\n b", true},
      {"GET / HTTP/1.1\r\nX: a\r\nY: b\r\n", false},
      {"GET / HTTP/1.1\r\nX: a\r\n\r\n body", false},  // after the head
      {"GET / HTTP/1.1\r\nX: a\n\n body", false},
      {"GET / HTTP/1.1\r\nX: " + std::string(2u << 20, 'f'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    EXPECT_EQ(folds_a_field(c.head), c.folds);
  }
}

}  // namespace

}  // namespace yuntai::service
