#pragma once
// The answer to a request whose chain returned a failure.

#include "service/http_exchange.h"
#include "service/service_logger.h"

namespace yuntai::service {

// Does nothing when an answer was already committed. An HttpError answers with its own
// status and message, anything else 500 "Internal Server Error". HEAD gets the status
// alone; otherwise {"message":...} and a line feed, indented when the query holds
// "pretty".
void respond_error(const Failure& failure, Context& context, ServiceLogger& logger);

}  // namespace yuntai::service
