// The chunked body's reader: the chunk-line grammar, and the same reading of every body
// however its bytes are split; the bound on a chunk line and on the trailer section.

#include "service/http/chunked_body.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

using State = ChunkedBody::State;

// Hands `bytes` over `step` bytes at a time (0: all at once), keeping what the reader
// has not taken in front of the next part, as the connection's buffer does. Returns the
// reader and how many bytes it took in all.
struct Reading {
  State state;
  std::size_t taken;
  std::uint64_t data;
};
Reading read(std::string_view bytes, std::size_t step, std::size_t limit = 64) {
  ChunkedBody body(limit);
  std::string held;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < bytes.size() && body.state() == State::reading;) {
    const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
    held.append(bytes.substr(at, n));
    at += n;
    const std::size_t used = body.put(held);
    held.erase(0, used);
    taken += used;
  }
  return {body.state(), taken, body.data_bytes()};
}

TEST(ChunkedBody, ReadsTheGrammarAloneHoweverTheBytesAreSplit) {
  const struct {
    const char* name;
    std::string body;
    State state;
  } cases[] = {
      {"plain", "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", State::done},
      {"upper-case size, leading zeros", "0A\r\n0123456789\r\n000\r\n\r\n", State::done},
      {"extensions", "5;a;b=c;d=\"e f\\\"\\\\\" ; g = h\t;i=\"\"\r\nhello\r\n0;z\r\n\r\n",
       State::done},
      {"obs-text in a quoted value", "1;a=\"\xe9\"\r\nx\r\n0\r\n\r\n", State::done},
      {"trailer fields", "0\r\nX-A: 1\r\nX-B:\r\nX-C: \t v w \r\n\r\n", State::done},
      {"not yet ended", "5\r\nhel", State::reading},
      {"no last chunk yet", "5\r\nhello\r\n", State::reading},
      {"bare LF ending the size line", "5\nhello\r\n0\r\n\r\n", State::bad},
      {"bare LF in a quoted value", "5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n", State::bad},
      {"bare CR in a quoted value", "5;a=\"x\ry\"\r\nhello\r\n0\r\n\r\n", State::bad},
      {"quote open at the line end", "5;a=\"abc\r\nhello\r\n0\r\n\r\n", State::bad},
      {"quoted pair at the line end", "5;a=\"abc\\\r\n", State::bad},
      {"control byte in a quoted value", std::string("5;a=\"\0\"\r\n", 9), State::bad},
      {"empty extension", "5;\r\nhello\r\n0\r\n\r\n", State::bad},
      {"value missing", "5;a=\r\nhello\r\n0\r\n\r\n", State::bad},
      {"blank inside a name", "5;a b\r\nhello\r\n0\r\n\r\n", State::bad},
      {"blank before the size", " 5\r\nhello\r\n", State::bad},
      {"no size", ";a\r\n", State::bad},
      {"hexadecimal prefix", "0x5\r\nhello\r\n", State::bad},
      {"size over 64 bits", "10000000000000000\r\n", State::bad},
      {"largest size", "FFFFFFFFFFFFFFFF\r\nab", State::reading},
      {"data longer than its size", "5\r\nhelloX\r\n", State::bad},
      {"data ended by a bare LF", "5\r\nhello\n0\r\n\r\n", State::bad},
      {"folded trailer field", "0\r\nX-A: 1\r\n 2\r\n\r\n", State::bad},
      {"trailer line without a name", "0\r\n: 1\r\n\r\n", State::bad},
      {"trailer line without a colon", "0\r\nX-A\r\n\r\n", State::bad},
      {"trailer ended by a bare LF", "0\r\nX-A: 1\n\r\n", State::bad},
      {"control byte in a trailer value", "0\r\nX-A: \x7f\r\n\r\n", State::bad},
      {"size line over the limit", "5;a=" + std::string(60, 'b') + "\r\n", State::too_large},
      {"size line over the limit, unended", "5;a=" + std::string(70, 'b'), State::too_large},
      {"trailer section over the limit",
       "0\r\nX-A: " + std::string(30, 'a') + "\r\nX-B: " + std::string(30, 'b') + "\r\n\r\n",
       State::too_large},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      const Reading reading = read(c.body, step);
      EXPECT_EQ(reading.state, c.state);
      if (c.state == State::done) {
        EXPECT_EQ(reading.taken, c.body.size());
      }
    }
  }
}

// The reader stops at the end of the body: what follows is the next request's.
TEST(ChunkedBody, TakesNothingPastTheBody) {
  const std::string body = "3\r\nabc\r\n0\r\nX: y\r\n\r\n";
  for (const std::size_t step : {0, 1, 5}) {
    SCOPED_TRACE(step);
    const Reading reading = read(body + "GET / HTTP/1.1\r\n", step);
    EXPECT_EQ(reading.state, State::done);
    EXPECT_EQ(reading.taken, body.size());
    EXPECT_EQ(reading.data, 3u);
  }
}

// A line at the limit with its CRLF is taken; one byte more is not.
TEST(ChunkedBody, BoundsALineAndTheTrailerSectionWithTheLineEnd) {
  const std::string at_limit = "1;a=" + std::string(64 - 6, 'b') + "\r\n";
  ASSERT_EQ(at_limit.size(), 64u);
  EXPECT_EQ(read(at_limit + "x\r\n0\r\n\r\n", 0).state, State::done);
  EXPECT_EQ(read("1;a=b" + at_limit.substr(4) + "x\r\n", 0).state, State::too_large);
  const std::string trailer = "X: " + std::string(64 - 7, 't') + "\r\n";  // and "\r\n"
  EXPECT_EQ(read("0\r\n" + trailer + "\r\n", 1).state, State::done);
  EXPECT_EQ(read("0\r\nX" + trailer + "\r\n", 1).state, State::too_large);
}

}  // namespace
}  // namespace yuntai::service
