#pragma once
// The listener: the listening socket on every interface, the readiness message for a
// service manager, and the accept loop with its retry of temporary failures, in the
// order a connection meets them; the slots it accepts into are connection_slots.h's.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"
#include "common/unique_fd.h"
#include "service/http/connection_slots.h"
#include "service/http/handler_types.h"
#include "service/http/socket_address.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

// ---- The listening socket ----

struct ListeningSocket {
  UniqueFd fd;
  bool ipv6;
};

// Opens ":<port>" (`address`): one dual-stack IPv6 socket where the host has IPv6,
// else IPv4; SO_REUSEADDR, small socket buffers for every connection, backlog from
// /proc/sys/net/core/somaxconn. A failure reads
// "listen tcp :1323: bind: address already in use".
Result<ListeningSocket> open_listener(std::string_view address);

// "listen tcp <address>: <call>: <error>", the failure of `call` with `errnum`.
Error listen_failure(std::string_view address, std::string_view call, int errnum);

// ---- Readiness ----
// Once the agent listens, it says so on the datagram socket a service manager named in
// NOTIFY_SOCKET, so that a start ends only when the port answers.

// Sends "READY=1" when NOTIFY_SOCKET is set and not empty; does nothing otherwise. A
// failure is written as one console line: the manager then gives up on the start after
// its own time-out, and the line says why.
void notify_ready();

// Sends `message` as one datagram to the socket `name`: an absolute path, or after "@"
// the name of a socket in the abstract namespace.
Result<void> send_notification(std::string_view name, std::string_view message);

// ---- Retrying a failed accept ----

// EINTR, EMFILE, ENFILE, EAGAIN, ETIMEDOUT, ECONNRESET and ECONNABORTED, and EPROTO,
// a protocol error of the one connection being accepted, not of the listener.
bool is_temporary_accept_error(int errnum) noexcept;

// 5 ms after a success, then doubling up to 1 s.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept;

// "http: Accept error: <failure>; retrying in <delay>"
std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay);

// ---- The accept loop ----

// Accepts until a failure that is not temporary and returns it; each connection is
// served on a task of its own on the acceptor's executor, its requests handed to
// `serve`. With every slot taken, one client is accepted into the reserve and waits
// there for the slots' verdict (admitted into a slot made for it, or turned away);
// the others wait in the backlog. A temporary failure of accept4 writes a line to
// `error_log` and waits 5 ms, doubling up to 1 s. Everything passed in must outlive
// the executor's run.
boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve);

// Details for tests follow; not part of the interface.
namespace detail {

// "5ms" ... "640ms", "1s".
std::string delay_text(std::chrono::milliseconds delay);

// accept4(2) on the listening descriptor: the new descriptor, or -1 with errno set.
using AcceptCall = std::function<int(int listening_fd)>;

boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve, AcceptCall accept_call);

}  // namespace detail

}  // namespace yuntai::service
