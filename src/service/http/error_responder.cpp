/*
 * Turns a handler's failure into a status and a JSON body in the response under construction.
 * Nothing is sent from here; the connection writes the response afterwards.
 */
#include "service/http/error_responder.h"

#include <exception>

#include "service/http/request_target.h"

namespace yuntai::service {
namespace {

HttpError as_http_error(const HandlerError& failure) {
  // Any other failure loses its own text here, so the client sees only the fixed message.
  if (const auto* http = std::get_if<HttpError>(&failure)) return *http;
  return HttpError{500, "Internal Server Error"};
}

// The messages are constants without quotes, backslashes or control characters, so
// they go between the quotes as they are.
void write_message_body(std::string& body, std::string_view message, bool pretty) {
  // Drops whatever a handler left in the body before failing uncommitted.
  body.clear();
  body += pretty ? "{\n  \"message\": \"" : "{\"message\":\"";
  body += message;
  body += pretty ? "\"\n}\n" : "\"}\n";
}

}  // namespace

void respond_error(const HandlerError& failure, Context& context) {
  if (context.committed()) return;
  const HttpError error = as_http_error(failure);
  try {
    if (context.request().method == "HEAD") {
      context.answer_status(error.status);
      return;
    }
    Response& response = context.response();
    write_message_body(response.body, error.message, query_has(context.request().target, "pretty"));
    response.content_type = kJsonType;
    // Set last, since a nonzero status marks the answer as committed: if building the body throws,
    // it stays 0.
    response.status = error.status;
  } catch (const std::exception& sending) {
    context.logger().log(Level::error, sending.what());
  }
}

}  // namespace yuntai::service
