#pragma once
// The listener: the listening socket on every interface, the readiness message for a
// service manager, the connection slots that bound the connections, and the accept
// loop with its retry of temporary failures, in the order a connection meets them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include "common/result.h"
#include "common/unique_fd.h"
#include "service/http/handler_types.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

// ---- The listening socket ----

struct ListeningSocket {
  UniqueFd fd;
  bool ipv6;
};

// Opens ":<port>" (`address`): one dual-stack IPv6 socket where the host has IPv6,
// else IPv4; SO_REUSEADDR, backlog from /proc/sys/net/core/somaxconn. A failure reads
// "listen tcp :1323: bind: address already in use".
Result<ListeningSocket> open_listener(std::string_view address);

// "listen tcp <address>: <call>: <error>", the failure of `call` with `errnum`.
Error listen_failure(std::string_view address, std::string_view call, int errnum);

// The bound address in host:port form, an IPv6 host in brackets ("[::]:1323").
std::string local_address(int fd);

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

// ---- Connection slots ----
// Room for connections, and who makes room. The open-files limit less the descriptors
// that serving holds anyway and a reserve gives the number of slots, so that with
// every slot taken a status request still finds the descriptors its sampling opens.
//
// When every slot is taken and a client waits, the connection that has been silent
// longest makes room: the one whose last complete request (or, before any, its
// accept) lies furthest back. A connection never makes room while its request is
// being handled. So no number of clients that send nothing, or dribble a head, can
// keep a new one out; a poller that keeps asking is the last to go.
//
// Everything here runs on the thread that serves the connections, which needs no lock.

// Descriptors left free beyond the connections. Sampling holds one proc file at a
// time, closing it before it opens the next; the panic report's first stack dump may
// open one while the unwinder loads. Two at most; the rest is margin for what the C
// library opens on its own, kept as it was when sampling held five.
inline constexpr std::size_t kDescriptorReserve = 8;

class ConnectionSlots;

// One connection's slot, held while its socket is open. It sits in the slots' order
// of silence, except while its request is being handled.
class ConnectionSlot : public boost::intrusive::list_base_hook<
                           boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  // Takes a slot for `socket`, which must outlive the slot.
  ConnectionSlot(ConnectionSlots& slots, boost::asio::ip::tcp::socket& socket);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // A request has been read: it cannot make room until done() says so.
  void handling();
  // The request has been handled: the connection is the latest to have spoken.
  void done();

  // Whether the slot was given up to make room (its socket is closed).
  bool evicted() const { return socket_ == nullptr; }

 private:
  friend class ConnectionSlots;

  ConnectionSlots& slots_;
  boost::asio::ip::tcp::socket* socket_;
};

class ConnectionSlots {
 public:
  // `io` is the serving thread's context.
  ConnectionSlots(boost::asio::io_context& io, std::size_t capacity);
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t taken() const noexcept { return taken_; }
  bool full() const noexcept { return taken_ >= capacity_; }

  // Closes the socket of the connection silent longest whose request is not being
  // handled, which frees its slot at once; false when there is none.
  bool make_room();
  // Until a slot is given back or a connection's request has been handled, or either has
  // happened since the last call.
  boost::asio::awaitable<void> wait_for_room();

 private:
  friend class ConnectionSlot;
  using Silence =
      boost::intrusive::list<ConnectionSlot, boost::intrusive::constant_time_size<false>>;

  void give_back();
  void tell_room();
  void left_after_flood();

  const std::size_t capacity_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;  // the most taken at once since memory was last given back
  Silence silence_;       // longest silent first
  boost::asio::steady_timer room_;
  bool room_made_ = false;
};

// The slots that fit now: the soft open-files limit less the descriptors open at this
// moment and the reserve, or 0 when none is left. Call it once everything that stays
// open while serving is open.
std::size_t connection_capacity();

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
// `serve`. A connection is accepted only into a free slot: with none free, a waiting
// client gets the slot of the connection silent longest, or waits in the backlog while
// every connection's request is being handled. A temporary failure of accept4 writes a
// line to `error_log` and waits 5 ms, doubling up to 1 s. Everything passed in must
// outlive the executor's run.
boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve);

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, or 0.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;

// "5ms" ... "640ms", "1s".
std::string delay_text(std::chrono::milliseconds delay);

// accept4(2) on the listening descriptor: the new descriptor, or -1 with errno set.
using AcceptCall = std::function<int(int listening_fd)>;

boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve, AcceptCall accept_call);

}  // namespace detail

}  // namespace yuntai::service
