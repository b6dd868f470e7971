#pragma once
// The response: the status line and header block of an answer with its Date, and the
// answer to a request whose chain returned a failure.

#include <ctime>
#include <string>
#include <string_view>

#include "service/http/handler_types.h"

namespace yuntai::service {

// ---- The date ----

// Now, as "Sun, 06 Nov 1994 08:49:37 GMT", formatted once a second; the view stays
// valid until the next call. Called by the serving thread alone.
std::string_view http_date_now();

// Details for tests follow; not part of the interface.
namespace detail {

// The same for a given moment, with the same cache and lifetime.
std::string_view http_date(std::time_t when);

}  // namespace detail

// ---- The head ----

enum class Persistence {
  keep_open,            // HTTP/1.1 default: no Connection header
  keep_open_announced,  // HTTP/1.0 client that asked to keep the connection
  close,                // "Connection: close", then the connection ends
};

// Always HTTP/1.1. Adds Date; Content-Length unless the answer is to HEAD or its
// status has no body (1xx, 204, 304).
void write_response_head(const Response& response, Persistence persistence, std::string_view date,
                         std::string& out);

// Whether the body of `response` goes on the wire.
bool response_has_body(const Response& response);

// ---- The error responder ----

// Does nothing when an answer was already committed. An HttpError answers with its own
// status and message, anything else 500 "Internal Server Error". HEAD gets the status
// alone; otherwise {"message":...} and a line feed, indented when the query holds
// "pretty". A failure to compose the answer, or later to write it, is logged at the error
// level.
void respond_error(const HandlerError& failure, Context& context);

// The answer to a request that could not be read: 400, or 431 for a head over the
// limit, with the message the error responder gives that status; nothing of the request
// is known, so the answer is never one to HEAD and never indented.
void respond_unreadable(unsigned status, Response& response);

}  // namespace yuntai::service
