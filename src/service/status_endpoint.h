#pragma once
// GET /: a fresh snapshot of the host for every request, measured against the one
// handed out before it.

#include <boost/asio/awaitable.hpp>

#include "service/http/http_exchange.h"

namespace yuntai::service {

// The status handler. Samples under the snapshot lock, stores the snapshot as the
// previous one, then encodes and answers outside the lock. Throws when the snapshot
// cannot be encoded.
// NOLINTNEXTLINE(readability-identifier-naming)
boost::asio::awaitable<HandlerResult> state(Context& context);

// Where a status request is served: on its connection's thread when that thread is its
// alone and nobody waits for a snapshot, else on the sampling thread.
boost::asio::io_context* state_placement();

}  // namespace yuntai::service
