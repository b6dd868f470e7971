#pragma once
// The handler types: one request and its answer as the handlers see them, the
// context, handlers and middleware steps. Plain data, no sockets, so that routing,
// middleware and error answers can be exercised on messages alone.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

struct Request {
  std::string_view method;  // exactly as received, case included
  std::string_view target;  // the request target: path and query
  // The connection's socket, only to see whether its client is still there; -1: none.
  int connection = -1;
};

// The answer under construction. `status` 0 means nothing has been answered yet.
struct Response {
  unsigned status = 0;
  std::string_view allow;         // the Allow header, when set
  std::string_view content_type;  // empty: no Content-Type
  std::string body;
  bool head = false;  // answer to HEAD: never a body, never a Content-Length
  // Where a failure to write the answer is logged, at the error level; null: nowhere.
  ServiceLogger* failed_write_log = nullptr;

  void reset() {
    status = 0;
    allow = {};
    content_type = {};
    body.clear();
    head = false;
    failed_write_log = nullptr;
  }
};

// A failure that carries its own status code and message.
struct HttpError {
  unsigned status;
  std::string_view message;  // a constant text
};

// Why a handler did not answer: an HttpError, or any other failure, which the error
// responder answers 500.
using HandlerError = std::variant<HttpError, Error>;
using HandlerResult = Result<void, HandlerError>;

// What a handler works with: the request, the answer under construction and the
// service logger.
class Context {
 public:
  Context(ServiceLogger& logger, const Request& request, Response& response)
      : logger_(logger), request_(request), response_(response) {}

  ServiceLogger& logger() const { return logger_; }
  const Request& request() const { return request_; }
  Response& response() const { return response_; }
  bool committed() const { return response_.status != 0; }

  // Commits the status with a body of the given type. Composing the answer in memory
  // cannot fail; the connection writes it afterwards.
  void answer(unsigned status, std::string_view content_type, std::string_view body) {
    response_.status = status;
    response_.content_type = content_type;
    response_.body.assign(body);
  }
  // Commits a status without a body.
  void answer_status(unsigned status) {
    response_.status = status;
    response_.content_type = {};
    response_.body.clear();
  }

 private:
  ServiceLogger& logger_;
  const Request& request_;
  Response& response_;
};

using Handler = std::function<boost::asio::awaitable<HandlerResult>(Context&)>;
using Middleware = std::function<Handler(Handler)>;

// How a connection hands a request on: the answer is complete when the task ends.
using Serving =
    std::function<boost::asio::awaitable<void>(const Request& request, Response& response)>;

inline constexpr std::string_view kJsonType = "application/json; charset=UTF-8";
inline constexpr std::string_view kTextType = "text/plain; charset=UTF-8";

}  // namespace yuntai::service
