#pragma once
// One connection: its requests read, answered and written one after another.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/http/handler_types.h"
#include "service/http/listener.h"

namespace yuntai::service {

// ---- The connection ----

// Serves the connection until it ends, each request answered by `serve`, which must
// outlive the connection. `slot` is told while a request is being handled and while its
// answer is written; a connection asked to close closes once its answer is out.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket& socket,
                                              ConnectionSlot& slot, const Serving& serve);

}  // namespace yuntai::service
