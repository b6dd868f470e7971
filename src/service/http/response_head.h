#pragma once
// The status line and header block of an answer, written into a reused buffer.

#include <string>
#include <string_view>

#include "service/http/http_exchange.h"

namespace yuntai::service {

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

}  // namespace yuntai::service
