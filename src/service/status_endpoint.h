#pragma once
// GET /: a fresh snapshot of the host for every request, measured against the one
// handed out before it.

#include <boost/asio/awaitable.hpp>

#include "service/http/handler_types.h"

namespace yuntai::service {

// The status handler. Has the snapshot taken in turn on the sampling thread, which
// stores it as the previous one; encodes and answers back on the serving thread.
// Throws when the snapshot cannot be encoded.
// NOLINTNEXTLINE(readability-identifier-naming)
boost::asio::awaitable<HandlerResult> state(Context& context);

}  // namespace yuntai::service
