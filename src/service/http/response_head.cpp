/*
 * Turns a Response into the bytes that go before its body and decides whether that body follows.
 * The head writer and the connection that sends the answer both ask response_has_body, so
 * Content-Length is present exactly when the body is sent. The body is not copied into the head;
 * only its size is read here.
 */
#include "service/http/response_head.h"

#include <charconv>

namespace yuntai::service {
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

// to_chars writes no terminating NUL, so the end pointer it returns bounds the append. A 64-bit
// value has at most 20 digits, which the 24 bytes hold.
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
  // The connection passes the same string for each answer, so the previous head has to go first.
  out.clear();
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  if (!response.allow.empty()) append_header(out, "Allow", response.allow);
  if (!response.content_type.empty()) append_header(out, "Content-Type", response.content_type);
  append_header(out, "Date", date);
  // An empty body still gets "Content-Length: 0", which tells a client on a kept connection that
  // the answer ends here.
  if (response_has_body(response)) {
    out += "Content-Length: ";
    append_number(out, response.body.size());
    out += "\r\n";
  }
  if (persistence == Persistence::close) append_header(out, "Connection", "close");
  if (persistence == Persistence::keep_open_announced)
    append_header(out, "Connection", "keep-alive");
  out += "\r\n";
}

}  // namespace yuntai::service
