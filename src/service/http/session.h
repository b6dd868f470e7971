#pragma once
// One connection: its requests read, answered and written one after another.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/http/connection_slots.h"
#include "service/http/http_exchange.h"

namespace yuntai::service {

// Serves the connection until it ends, each request answered by `serve`, which must
// outlive the connection. `slot` is told while a request is being handled.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket& socket,
                                              ConnectionSlot& slot, const Serving& serve);

}  // namespace yuntai::service
