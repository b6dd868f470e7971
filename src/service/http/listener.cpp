#include "service/http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/console.h"
#include "common/system_error_text.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "service/http/connection.h"

namespace yuntai::service {

namespace net = boost::asio;
using net::ip::tcp;

// ---- The listening socket ----

namespace {

constexpr std::uint64_t kMaxPort = 65535;

// The number at the start of `text`, up to the first character that is not a digit.
Result<std::uint64_t> leading_decimal(std::string_view text) {
  return parse_decimal(text.substr(0, text.find_first_not_of("0123456789")));
}

// The port of ":<port>", 0 when it is not a port number.
std::uint16_t port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  // Cut after the last colon: ":1323" gives 1323, while ":70000" is over kMaxPort and gives 0,
  // with which bind lets the kernel pick a free port.
  const std::string_view digits =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  const auto port = leading_decimal(digits);
  return port && *port <= kMaxPort ? static_cast<std::uint16_t>(*port) : 0;
}

// Every accepted connection inherits these from the listening socket; the system
// doubles each for its own bookkeeping. A client that pipelines and never reads then
// pins about 8 KiB of queued answers and 16 KiB of requests not read yet, with what the
// system allocates ahead: 16 to 28 KiB measured, so at most some 112 MiB for 4,096
// descriptors, where loopback grows each buffer to megabytes. A client that pipelines
// and reads gets as many answers a second as with the system's sizes, within the noise
// of a few per cent; a smaller receive buffer cost it some 10 %.
constexpr int kSendBufferBytes = 4096;
constexpr int kReceiveBufferBytes = 8192;
// One SYN-ACK retransmission: the system accepts a silent client once its answer to
// the second SYN-ACK comes, about 1 s after its connect.
constexpr int kSilentAcceptDelaySeconds = 1;

// The system's maximum backlog, or SOMAXCONN when it cannot be read. Newcomers wait
// there while no connection may make room: 4,096 by default, as many as the packaged
// unit's descriptors. The system caps any larger request at this maximum, so only
// raising it makes room for more.
int listen_backlog() {
  auto file = open_file("/proc/sys/net/core/somaxconn", O_RDONLY);
  if (!file) return SOMAXCONN;
  std::array<char, 32> text;
  const auto read = read_all(file->get(), text);
  if (!read) return SOMAXCONN;
  const auto backlog = leading_decimal(std::string_view(text.data(), *read));
  // listen takes an int, so a value above INT_MAX would not survive the cast below.
  if (!backlog || *backlog == 0 || *backlog > INT_MAX) return SOMAXCONN;
  return static_cast<int>(*backlog);
}

// A dual-stack socket needs IPV6_V6ONLY off; a host without IPv6 refuses one of the two.
UniqueFd open_dual_stack_socket() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int off = 0;
  // A reset descriptor is what tells open_listener to fall back to IPv4.
  if (fd.valid() && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    fd.reset();
  }
  return fd;
}

// The family has to match the one the socket was made with. Returns bind's own result and leaves
// errno for the caller to report.
int bind_wildcard(int fd, bool ipv6, std::uint16_t port) {
  if (ipv6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

}  // namespace

Error listen_failure(std::string_view address, std::string_view call, int errnum) {
  std::string text = "listen tcp ";
  text += address;
  text += ": ";
  text += call;
  text += ": ";
  text += system_error_text(errnum);
  return Error{std::move(text)};
}

Result<ListeningSocket> open_listener(std::string_view address) {
  UniqueFd fd = open_dual_stack_socket();
  const bool ipv6 = fd.valid();
  if (!ipv6) fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return listen_failure(address, "socket", errno);

  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return listen_failure(address, "setsockopt", errno);
  }
  // Best effort: the system's sizes serve too, at a cost in memory.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  if (bind_wildcard(fd.get(), ipv6, port_of(address)) != 0) {
    return listen_failure(address, "bind", errno);
  }
  if (::listen(fd.get(), listen_backlog()) != 0) return listen_failure(address, "listen", errno);
  // A client that has sent nothing waits among the system's unfinished handshakes, not
  // in the backlog, for about a second: silent connections reopened as fast as they are
  // closed then cannot hold the whole backlog, where the system would drop every other
  // client's SYN. Best effort: without it a silent client is accepted at once.
  const int silent_seconds = kSilentAcceptDelaySeconds;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &silent_seconds, sizeof silent_seconds);
  return ListeningSocket{std::move(fd), ipv6};
}

// ---- Readiness ----

namespace {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// A path keeps its terminating NUL; an abstract name has none, its length says where it
// ends.
Result<UnixAddress> unix_address(std::string_view name) {
  UnixAddress out;
  out.address.sun_family = AF_UNIX;
  const bool abstract = name.starts_with('@');
  if (!abstract && !name.starts_with('/'))
    return Error{"NOTIFY_SOCKET is neither an absolute path nor an abstract name"};
  if (name.size() + (abstract ? 0 : 1) > sizeof out.address.sun_path)
    return Error{"NOTIFY_SOCKET is too long for a socket address"};
  std::memcpy(out.address.sun_path, name.data(), name.size());
  if (abstract) out.address.sun_path[0] = '\0';
  out.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return out;
}

}  // namespace

Result<void> send_notification(std::string_view name, std::string_view message) {
  const Result<UnixAddress> to = unix_address(name);
  if (!to) return to.error();
  const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Error{"socket: " + system_error_text(errno)};
  for (;;) {
    const ssize_t sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to->address), to->length);
    if (sent >= 0) return {};
    if (errno != EINTR)
      return Error{"sendto " + std::string(name) + ": " + system_error_text(errno)};
  }
}

void notify_ready() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return;
  if (const Result<void> sent = send_notification(name, "READY=1"); !sent)
    console_line({"readiness notification:", sent.error().text});
}

// ---- Retrying a failed accept ----

bool is_temporary_accept_error(int errnum) noexcept {
  switch (errnum) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirst{5};
  constexpr milliseconds kCap{1000};
  if (previous.count() <= 0) return kFirst;
  return previous * 2 > kCap ? kCap : previous * 2;
}

std::string detail::delay_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay) {
  std::string line = "http: Accept error: ";
  line += failure;
  line += "; retrying in ";
  line += detail::delay_text(delay);
  return line;
}

// ---- The accept loop ----

namespace {

constexpr int kKeepAliveSeconds = 180;
// Accepts in a row before the loop lets the connections already open go first: a flood
// of connect-and-reset clients, thousands in the backlog, otherwise queues all of their
// work ahead of a poller's answer.
constexpr int kAcceptsInARow = 32;

void tune_connection(int fd) {
  const int on = 1;
  const int seconds = kKeepAliveSeconds;
  // Best effort, as a client that has gone already may refuse them.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// The loop calls accept4 itself rather than through the I/O library, which would retry
// EINTR (and, where it is not told otherwise, ECONNABORTED) without a word and so
// without the back-off.
int accept_connection(int listening_fd) {
  return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// "accept tcp [::]:1323: accept4: too many open files"
std::string accept_failure_text(tcp::acceptor& acceptor, int errnum,
                                std::string_view call = "accept4") {
  std::string text = "accept tcp ";
  text += local_address(acceptor.native_handle());
  text += ": ";
  text += call;
  text += ": ";
  text += system_error_text(errnum);
  return text;
}

// Whether a client waits to be accepted now. The reactor may report readiness that a
// connection accepted since has used up.
bool client_waiting(int listening_fd) {
  pollfd listening{listening_fd, POLLIN, 0};
  return ::poll(&listening, 1, 0) == 1 && (listening.revents & POLLIN) != 0;
}

// How often a waiter's case is looked at again when no slot is given back and no
// answer is done meanwhile: it may have asked, or grown old enough for its patience.
constexpr std::chrono::milliseconds kWaiterRecheck{100};

net::awaitable<void> serve_accepted(tcp::socket socket, const Serving& serve,
                                    ConnectionSlots& slots) {
  co_await serve_connection(socket, slots, serve);
}

// The client accepted into the reserve while every slot is taken.
struct Waiting {
  tcp::socket socket;
  ClientKey key;
  std::chrono::steady_clock::time_point since;
};

// Whether the waiter has sent anything; empty when it has gone.
std::optional<bool> has_asked(tcp::socket& socket) {
  char byte = 0;
  const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) return true;
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  return std::nullopt;
}

// Whether clients wait in the listening socket's backlog, not yet accepted.
bool backlog_waiting(int listening_fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(listening_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_unacked > 0;  // a listener's accept queue
}

ClientKey key_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  // A peer gone already counts under no address of its own; it ends at its first read.
  return ec ? ClientKey{} : client_key_of(remote.address());
}

}  // namespace

net::awaitable<Error> detail::accept_loop(tcp::acceptor& acceptor, ConnectionSlots& slots,
                                          const ServerErrorLog& error_log, const Serving& serve,
                                          AcceptCall accept_call) {
  const auto executor = co_await net::this_coro::executor;
  boost::system::error_code ec;
  const auto protocol = acceptor.local_endpoint(ec).protocol();
  if (ec) co_return Error{accept_failure_text(acceptor, ec.value(), "getsockname")};
  const auto wait_for_client = [&]() -> net::awaitable<boost::system::error_code> {
    auto [waited] =
        co_await acceptor.async_wait(tcp::acceptor::wait_read, net::as_tuple(net::use_awaitable));
    co_return waited;
  };
  std::chrono::milliseconds delay{0};
  int in_a_row = 0;
  std::optional<Waiting> waiter;
  for (;;) {
    if (waiter) {
      const auto asked = has_asked(waiter->socket);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - waiter->since);
      const Verdict verdict = asked ? slots.judge({waiter->key, waited, *asked,
                                                   backlog_waiting(acceptor.native_handle())})
                                    : Verdict{Verdict::turn_away};
      if (verdict.kind == Verdict::admit) {
        net::co_spawn(executor, serve_accepted(std::move(waiter->socket), serve, slots),
                      net::detached);
        waiter.reset();
      } else if (verdict.kind == Verdict::turn_away) {
        // It sent nothing, so the close is a FIN, not a reset.
        waiter->socket.shutdown(tcp::socket::shutdown_both, ec);
        waiter.reset();
      } else if (verdict.kind == Verdict::wait || !slots.take(*verdict.victim)) {
        co_await slots.wait_for_room(kWaiterRecheck);
      }
      continue;
    }
    if (slots.full()) {
      // Room is made only for a client that is there.
      if (auto waited = co_await wait_for_client()) {
        co_return Error{accept_failure_text(acceptor, waited.value(), "epoll_wait")};
      }
      if (!client_waiting(acceptor.native_handle())) continue;
    }
    const int fd = accept_call(acceptor.native_handle());
    int errnum = errno;
    std::string_view call = "accept4";
    if (fd >= 0) {
      tune_connection(fd);
      tcp::socket socket(executor);
      socket.assign(protocol, fd, ec);
      if (!ec && slots.full()) {
        const ClientKey key = key_of(socket);
        waiter.emplace(Waiting{std::move(socket), key, std::chrono::steady_clock::now()});
        continue;
      }
      if (!ec) {
        net::co_spawn(executor, serve_accepted(std::move(socket), serve, slots), net::detached);
        delay = std::chrono::milliseconds{0};
        if (++in_a_row == kAcceptsInARow) {
          in_a_row = 0;
          co_await net::post(executor, net::use_awaitable);
        }
        continue;
      }
      ::close(fd);  // the I/O library could not take it on
      errnum = ec.value();
      call = "epoll_ctl";
    }
    if (errnum == EAGAIN) {  // nobody waiting yet
      if (auto waited = co_await wait_for_client()) {
        co_return Error{accept_failure_text(acceptor, waited.value(), "epoll_wait")};
      }
      continue;
    }
    const std::string failure = accept_failure_text(acceptor, errnum, call);
    if (!is_temporary_accept_error(errnum)) co_return Error{failure};
    delay = next_retry_delay(delay);
    error_log.write(accept_retry_line(failure, delay));
    net::steady_timer pause(executor, delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

net::awaitable<Error> accept_loop(tcp::acceptor& acceptor, ConnectionSlots& slots,
                                  const ServerErrorLog& error_log, const Serving& serve) {
  return detail::accept_loop(acceptor, slots, error_log, serve, accept_connection);
}

}  // namespace yuntai::service
