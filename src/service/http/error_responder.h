#pragma once
// The answer to a request whose chain returned a failure.

#include "service/http/http_exchange.h"

namespace yuntai::service {

// Does nothing when an answer was already committed. An HttpError answers with its own
// status and message, anything else 500 "Internal Server Error". HEAD gets the status
// alone; otherwise {"message":...} and a line feed, indented when the query holds
// "pretty". A failure to compose the answer is logged at the error level.
void respond_error(const HandlerError& failure, Context& context);

}  // namespace yuntai::service
