#pragma once
// The loop that accepts connections on the listening socket and starts a task for each.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"
#include "service/http/http_exchange.h"
#include "service/http/io_pool.h"
#include "service/log/server_error_log.h"

namespace yuntai::service {

// Accepts until a failure that is not temporary and returns it; each connection is
// served on a task of its own, on the pool's contexts in turn, its requests handed to
// `serve`. Temporary failures write a line to `error_log` and wait 5 ms, doubling up to
// 1 s. Everything passed in must outlive the pool's run.
boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, IoPool& pool,
                                          const ServerErrorLog& error_log,
                                          const ServeCallback& serve);

}  // namespace yuntai::service
