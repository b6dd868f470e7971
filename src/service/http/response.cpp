/*
 * Composes answers in memory: the header block for a finished response, and the JSON answer for a
 * request that failed or could not be read. A handler's failure is reduced to a status and
 * message, which fill the response; the head is written from that response later, so its length
 * field matches the body held then. The Date text comes from one unlocked cache shared by all
 * callers, which ties date formatting to a single thread.
 */
#include "service/http/response.h"

#include <charconv>
#include <cstdio>
#include <exception>

#include "service/http/request_target.h"

namespace yuntai::service {

// ---- The date ----

namespace {

// Indexed by tm_wday, where 0 is Sunday, and the months below by tm_mon, where 0 is January. Fixed
// tables keep the names English whatever the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateCache {
  std::time_t second = -1;
  char text[40] = {};
  int length = 0;
};

// The text of the last second asked for; only the serving thread formats dates.
DateCache cache;

}  // namespace

std::string_view detail::http_date(std::time_t when) {
  // A repeated second skips the formatting. A new one overwrites the same buffer, which is why an
  // earlier view then shows the new text.
  if (when != cache.second) {
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    cache.length = std::snprintf(
        cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
        utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cache.second = when;
  }
  return {cache.text, static_cast<std::size_t>(cache.length)};
}

std::string_view http_date_now() { return detail::http_date(std::time(nullptr)); }

// ---- The head ----

namespace {

bool status_allows_body(unsigned status) {
  return !(status < 200 || status == 204 || status == 304);
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The largest 64-bit value has 20 digits, so 24 characters suffice and the conversion cannot fail.
// to_chars writes no terminator; its end pointer gives the length.
void append_number(std::string& out, unsigned long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The reason phrase of the statuses this service sends.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

}  // namespace

bool response_has_body(const Response& response) {
  return !response.head && status_allows_body(response.status);
}

void write_response_head(const Response& response, Persistence persistence, std::string_view date,
                         std::string& out) {
  out.clear();
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  if (!response.allow.empty()) append_header(out, "Allow", response.allow);
  if (!response.content_type.empty()) append_header(out, "Content-Type", response.content_type);
  append_header(out, "Date", date);
  // An empty body still gets "Content-Length: 0" when the status allows one, so that a client on a
  // kept connection knows where the answer ends.
  if (response_has_body(response)) {
    out += "Content-Length: ";
    append_number(out, response.body.size());
    out += "\r\n";
  }
  if (persistence == Persistence::close) append_header(out, "Connection", "close");
  if (persistence == Persistence::keep_open_announced)
    append_header(out, "Connection", "keep-alive");
  // The empty line ends the header block; without it the client would read the body as more
  // headers.
  out += "\r\n";
}

// ---- The error responder ----

namespace {

HttpError as_http_error(const HandlerError& failure) {
  // The HttpError is copied out, but its message is still a view of a text that must outlive the
  // composing of the body.
  if (const auto* http = std::get_if<HttpError>(&failure)) return *http;
  return HttpError{500, "Internal Server Error"};
}

// The messages are constants without quotes, backslashes or control characters, so
// they go between the quotes as they are.
void write_message_body(std::string& body, std::string_view message, bool pretty) {
  body.clear();
  body += pretty ? "{\n  \"message\": \"" : "{\"message\":\"";
  body += message;
  body += pretty ? "\"\n}\n" : "\"}\n";
}

// Sets the body, type and status only, so an Allow value put there by the method-not-allowed step
// still reaches the client. The status comes last: if building the body throws, the status is left
// as it was.
void write_error_answer(Response& response, const HttpError& error, bool pretty) {
  write_message_body(response.body, error.message, pretty);
  response.content_type = kJsonType;
  response.status = error.status;
}

}  // namespace

void respond_error(const HandlerError& failure, Context& context) {
  // A status already set belongs to an answer the chain chose, and replacing it would mix two
  // answers.
  if (context.committed()) return;
  const HttpError error = as_http_error(failure);
  // The connection sends the answer once the chain is done; a failure then is logged.
  context.response().failed_write_log = &context.logger();
  try {
    // The method is compared exactly, so "head" in lower case gets the JSON body.
    if (context.request().method == "HEAD") {
      context.answer_status(error.status);
      return;
    }
    write_error_answer(context.response(), error, query_has(context.request().target, "pretty"));
  } catch (const std::exception& sending) {
    context.logger().log(Level::error, sending.what());
  }
}

void respond_unreadable(unsigned status, Response& response) {
  // The error answer fills in just three fields, so whatever an earlier request left in the others
  // must go first.
  response.reset();
  write_error_answer(response, HttpError{status, reason_phrase(status)}, false);
}

}  // namespace yuntai::service
