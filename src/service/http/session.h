#pragma once
// One connection: its requests read, answered and written one after another.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/http/http_exchange.h"

namespace yuntai::service {

// Serves the connection until it ends, each request answered by `serving`, which must
// outlive the connection. A request that `serving` places on another thread is served
// there, and the connection stays there until a request is placed elsewhere.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              const Serving& serving);

}  // namespace yuntai::service
