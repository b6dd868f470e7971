#pragma once
// GET /: a fresh snapshot of the host for every request, measured against the one
// handed out before it.

#include <boost/asio/awaitable.hpp>

#include "service/http_exchange.h"
#include "status/status.h"

namespace yuntai::service {

// The status handler. Samples under the snapshot lock, stores the snapshot as the
// previous one, then encodes and answers outside the lock. Throws when the snapshot
// cannot be encoded.
boost::asio::awaitable<Outcome> state(Context& context);

// The log-threshold step: sets the service logger's threshold to error, then runs the
// rest of the chain.
Middleware customLogger();

}  // namespace yuntai::service
