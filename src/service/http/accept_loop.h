#pragma once
// The loop that accepts connections on the listening socket and starts a task for each.

#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"
#include "service/http/connection_slots.h"
#include "service/http/http_exchange.h"
#include "service/log/server_error_log.h"

namespace yuntai::service {

// Accepts until a failure that is not temporary and returns it; each connection is
// served on a task of its own on the acceptor's executor, its requests handed to
// `serve`. A connection is accepted only into a free slot: with none free, a waiting
// client gets the slot that a connection past its grace period gives up, or waits in
// the backlog until one qualifies. A temporary failure of accept4 writes a
// line to `error_log` and waits 5 ms, doubling up to 1 s. Everything passed in must
// outlive the executor's run.
boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve);

// Details for tests follow; not part of the interface.
namespace detail {

// accept4(2) on the listening descriptor: the new descriptor, or -1 with errno set.
using AcceptCall = std::function<int(int listening_fd)>;

boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve, AcceptCall accept_call);

}  // namespace detail

}  // namespace yuntai::service
