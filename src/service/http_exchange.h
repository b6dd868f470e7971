#pragma once
// One request and its answer as the handlers see them: plain data, no sockets, so that
// routing, middleware and error answers can be exercised on messages alone.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace yuntai::service {

class WebService;

struct Request {
  std::string_view method;  // exactly as received, case included
  std::string_view target;  // the request target: path and query
};

// The answer under construction. `status` 0 means nothing has been answered yet.
struct Response {
  unsigned status = 0;
  std::string_view allow;         // the Allow header, when set
  std::string_view content_type;  // empty: no Content-Type
  std::string body;
  bool head = false;  // answer to HEAD: never a body, never a Content-Length

  void reset() {
    status = 0;
    allow = {};
    content_type = {};
    body.clear();
    head = false;
  }
};

// A failure that carries its own status code and message.
struct HttpError {
  unsigned status;
  std::string_view message;  // a constant text
};

// Any other failure; the error responder answers it 500.
struct OtherError {
  std::string text;
};

using Failure = std::variant<HttpError, OtherError>;
using Outcome = std::optional<Failure>;  // empty: success

class Context {
 public:
  Context(WebService& service, const Request& request, Response& response)
      : service_(service), request_(request), response_(response) {}

  WebService& service() const { return service_; }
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
  WebService& service_;
  const Request& request_;
  Response& response_;
};

using Handler = std::function<boost::asio::awaitable<Outcome>(Context&)>;
using Middleware = std::function<Handler(Handler)>;

inline constexpr std::string_view kJsonType = "application/json; charset=UTF-8";
inline constexpr std::string_view kTextType = "text/plain; charset=UTF-8";

}  // namespace yuntai::service
