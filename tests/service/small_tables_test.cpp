// The pure helpers of the HTTP layer, as tables.

#include <cerrno>

#include <gtest/gtest.h>

#include "service/http/accept_retry.h"
#include "service/http/http_date.h"
#include "service/http/request_target.h"
#include "service/http/response_head.h"
#include "service/log/startup_lines.h"

namespace yuntai::service {
namespace {

using std::chrono::milliseconds;

// Each delay is fed back to get the next, starting from zero, which stands for no delay so far and
// gives 5 ms. Doubling 640 ms would give 1280 ms, so the limit of one second applies, and the
// repeated last entry shows that it holds from then on.
TEST(AcceptRetry, DelaysDoubleFrom5msUpTo1s) {
  const char* expected[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                            "160ms", "320ms", "640ms", "1s",   "1s"};
  milliseconds delay{0};
  for (const char* text : expected) {
    delay = next_retry_delay(delay);
    EXPECT_EQ(delay_text(delay), text);
  }
  EXPECT_EQ(
      accept_retry_line("accept tcp [::]:1323: accept4: too many open files", milliseconds(5)),
      "http: Accept error: accept tcp [::]:1323: accept4: too many open files; retrying in 5ms");
}

// Running out of descriptors (EMFILE, ENFILE) counts as passing, whereas running out of memory
// (ENOMEM) does not, and neither do errors that point to a bad socket or call.
TEST(AcceptRetry, OnlyPassingTroublesAreTemporary) {
  for (const int e : {EINTR, EMFILE, ENFILE, EAGAIN, ETIMEDOUT, ECONNRESET, ECONNABORTED}) {
    EXPECT_TRUE(is_temporary_accept_error(e)) << e;
  }
  for (const int e : {EBADF, EINVAL, ENOTSOCK, ENOMEM, EPERM})
    EXPECT_FALSE(is_temporary_accept_error(e)) << e;
}

// The length of 2 is that of the body "{}". A Connection line appears only for a close or an
// announced keep-alive; plain keep_open adds none.
TEST(ResponseHead, ExactBytesForEachKindOfAnswer) {
  Response ok;
  ok.status = 200;
  ok.content_type = "text/plain; charset=UTF-8";
  ok.body = "{}";
  Response options;
  options.status = 204;
  options.allow = "OPTIONS, GET";
  Response head_not_found;
  head_not_found.status = 404;
  head_not_found.head = true;
  const std::string_view date = "Mon, 21 Dec 2026 09:31:00 GMT";
  const struct {
    // Only a reference, so the three answers above have to outlive the table.
    const Response& response;
    Persistence persistence;
    std::string_view bytes;
  } cases[] = {
      {ok, Persistence::keep_open,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nContent-Length: 2\r\n\r\n"},
      {ok, Persistence::keep_open_announced,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nContent-Length: 2\r\nConnection: "
       "keep-alive\r\n\r\n"},
      {options, Persistence::close,
       "HTTP/1.1 204 No Content\r\nAllow: OPTIONS, GET\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nConnection: close\r\n\r\n"},
      {head_not_found, Persistence::keep_open,
       "HTTP/1.1 404 Not Found\r\nDate: Mon, 21 Dec 2026 09:31:00 GMT\r\n\r\n"},
  };
  // Reused without clearing: from the second case on, the comparison fails if the function appends
  // instead of replacing.
  std::string out;
  for (const auto& c : cases) {
    write_response_head(c.response, c.persistence, date, out);
    EXPECT_EQ(out, c.bytes);
  }
  // The 204 has no body because of its status, the 404 only because it answers a HEAD request.
  EXPECT_TRUE(response_has_body(ok));
  EXPECT_FALSE(response_has_body(options));
  EXPECT_FALSE(response_has_body(head_not_found));
}

// The argument is in seconds since 1970, UTC. 784111777 is 9075 whole days and 31777 seconds,
// hence 08:49:37; 9075 leaves 3 when divided by 7, and three days after a Thursday is Sunday. Days
// below ten keep a leading zero, so the field width is fixed.
TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(1798761600), "Fri, 01 Jan 2027 00:00:00 GMT");
}

// The plain banner must contain no escape byte at all; in the coloured one the version is red and
// the address of the site blue, each followed by a reset. The listening line colours the address
// alone, in green.
TEST(StartupLines, BannerHasNineLinesAndColoursOnlyOnRequest) {
  const std::string plain = service_banner(false);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 9);
  EXPECT_EQ(plain.front(), '\n');
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find(" v0.1.0\nA small HTTP/1.1"), std::string::npos);
  const std::string coloured = service_banner(true);
  EXPECT_NE(coloured.find(" \x1b[31mv0.1.0\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("\n\x1b[34mhttps://menlou.example.org\x1b[0m\n"), std::string::npos);
  EXPECT_EQ(listening_line("0.0.0.0:1323", false), "\u21e8 http server started on 0.0.0.0:1323\n");
  EXPECT_EQ(listening_line("[::]:1323", true),
            "\u21e8 http server started on \x1b[32m[::]:1323\x1b[0m\n");
}

}  // namespace
}  // namespace yuntai::service
