/*
 * Checks the HTTP response layer on Response values alone, without a socket: the date text, the
 * exact bytes of a head, whether a body follows it, and the answer to an unreadable request. Three
 * builders give a 200 with a body, a 204 with Allow and a 404 to HEAD; the head and body tests run
 * over all three, and the error test starts from the last. Times and dates are passed in as
 * constants, so no result depends on the clock.
 */
#include "service/http/response.h"

#include <gtest/gtest.h>

namespace yuntai::service {

// ---- Http date ----

namespace {

// Both days are below ten, so the table also pins the leading zero: day 6 is written "06", never "
// 6" or "6".
TEST(HttpDate, ImfFixdate) {
  const struct {
    std::time_t when;
    std::string_view text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {1798761600, "Fri, 01 Jan 2027 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::http_date(c.when), c.text);
  }
}

}  // namespace

// ---- Response head ----

namespace {

constexpr std::string_view kDate = "Mon, 21 Dec 2026 09:31:00 GMT";

Response status_answer() {
  Response ok;
  ok.status = 200;
  ok.content_type = "text/plain; charset=UTF-8";
  ok.body = "{}";
  return ok;
}

Response options_answer() {
  Response options;
  options.status = 204;
  options.allow = "OPTIONS, GET";
  return options;
}

Response head_not_found_answer() {
  Response head_not_found;
  head_not_found.status = 404;
  head_not_found.head = true;
  return head_not_found;
}

// keep_open writes no Connection field, the other two name theirs. Content-Length counts the body,
// 2 for "{}", and is left out for the 204 and for the answer to HEAD.
TEST(ResponseHead, ExactBytesForEachKindOfAnswer) {
  const struct {
    std::string_view name;
    Response response;
    Persistence persistence;
    std::string_view bytes;
  } cases[] = {
      {"status, kept open", status_answer(), Persistence::keep_open,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nContent-Length: 2\r\n\r\n"},
      {"status, kept open as asked", status_answer(), Persistence::keep_open_announced,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nContent-Length: 2\r\nConnection: "
       "keep-alive\r\n\r\n"},
      {"options, closing", options_answer(), Persistence::close,
       "HTTP/1.1 204 No Content\r\nAllow: OPTIONS, GET\r\n"
       "Date: Mon, 21 Dec 2026 09:31:00 GMT\r\nConnection: close\r\n\r\n"},
      {"HEAD not found", head_not_found_answer(), Persistence::keep_open,
       "HTTP/1.1 404 Not Found\r\nDate: Mon, 21 Dec 2026 09:31:00 GMT\r\n\r\n"},
  };
  // One buffer serves every case and is not cleared between them, so the writer has to replace the
  // old content; if it appended, the second case would fail.
  std::string out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_response_head(c.response, c.persistence, kDate, out);
    EXPECT_EQ(out, c.bytes);
  }
}

// A 404 may carry a body, so in the last case the head flag alone decides; in the 204 case the
// status does.
TEST(ResponseHead, OnlyAnswersWithABodyStatusAndNotToHeadCarryTheBody) {
  const struct {
    std::string_view name;
    Response response;
    bool has_body;
  } cases[] = {
      {"status", status_answer(), true},
      {"options", options_answer(), false},
      {"HEAD not found", head_not_found_answer(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_has_body(c.response), c.has_body);
  }
}

}  // namespace

// ---- The error responder ----

namespace {

// An unreadable request's answer is the error responder's, whatever the connection
// held before: the JSON body under the one media type, never one to HEAD.
TEST(RespondUnreadable, AnswersAsTheErrorResponderDoes) {
  const struct {
    unsigned status;
    std::string_view body;
  } cases[] = {
      {400, "{\"message\":\"Bad Request\"}\n"},
      {431, "{\"message\":\"Request Header Fields Too Large\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Starts from an answer with head set, so the body check below holds only if
    // respond_unreadable resets that flag too.
    Response response = head_not_found_answer();
    respond_unreadable(c.status, response);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, kJsonType);
    EXPECT_EQ(response.body, c.body);
    EXPECT_TRUE(response_has_body(response));
  }
}

}  // namespace

}  // namespace yuntai::service
