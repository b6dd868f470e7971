#pragma once
// The log-threshold step: the middleware step that puts the service logger's threshold
// back to error at the start of every request.

#include "service/http/http_exchange.h"

namespace yuntai::service {

// Sets the threshold, then runs the rest of the chain and returns its result unchanged.
Middleware customLogger();  // NOLINT(readability-identifier-naming)

}  // namespace yuntai::service
