/*
 * Opens the listening TCP socket and accepts connections on it. open_listener tries an IPv6 socket
 * that also takes IPv4, falls back to plain IPv4, then binds the wildcard address and listens; its
 * result is either the descriptor or a finished error text. accept_loop spreads the accepted
 * connections over the pool's contexts and spawns a detached task for each. It returns the text of
 * the first accept failure that is not temporary.
 */
#include "service/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/system_error_text.h"
#include "service/accept_retry.h"
#include "service/io_pool.h"
#include "service/session.h"
#include "service/web_service.h"

namespace yuntai::service {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// Serves both as the idle time before the first probe and as the gap between probes; the number of
// probes stays at the system's setting.
constexpr int kKeepAliveSeconds = 180;

// Reads the digits after the last colon, so ":1323" and "[::]:1323" both give 1323. from_chars
// leaves port at 0 when there is no number or it exceeds 65535, and binding port 0 makes the
// kernel pick a free one.
std::uint16_t port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  const std::string_view digits =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  std::uint16_t port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return port;
}

// A dual-stack socket needs IPV6_V6ONLY off; a host without IPv6 refuses one of the two.
int open_dual_stack_socket() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int off = 0;
  // The -1 sends open_listener to its IPv4 branch, so the descriptor is closed first or it would
  // leak.
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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

void tune_connection(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int seconds = kKeepAliveSeconds;
  // Best effort, as a client that has gone already may refuse them.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::string accept_failure_text(tcp::acceptor& acceptor, const boost::system::error_code& ec) {
  std::string text = "accept tcp ";
  text += local_address(acceptor.native_handle());
  text += ": accept4: ";
  // Only a system_category value is an errno that system_error_text can word.
  text += ec.category() == boost::system::system_category() ? system_error_text(ec.value())
                                                            : ec.message();
  return text;
}

}  // namespace

std::string listen_failure_text(std::string_view address, std::string_view call, int errnum) {
  std::string text = "listen tcp ";
  text += address;
  text += ": ";
  text += call;
  text += ": ";
  text += system_error_text(errnum);
  return text;
}

int listen_backlog() {
  const int fd = ::open("/proc/sys/net/core/somaxconn", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SOMAXCONN;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  int backlog = 0;
  // The file holds a number and a line feed, where from_chars stops, so "4096\n" gives 4096. An
  // empty read, a non-number, an overflow or a value below 1 falls back to SOMAXCONN.
  if (n <= 0 || std::from_chars(text, text + n, backlog).ec != std::errc() || backlog <= 0) {
    return SOMAXCONN;
  }
  return backlog;
}

std::variant<ListeningSocket, std::string> open_listener(std::string_view address) {
  int fd = open_dual_stack_socket();
  const bool ipv6 = fd >= 0;
  if (!ipv6) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return listen_failure_text(address, "socket", errno);

  const auto fail = [&](std::string_view call) {
    // close may overwrite errno, so the failed call's value is saved before it.
    const int errnum = errno;
    ::close(fd);
    return listen_failure_text(address, call, errnum);
  };
  const int on = 1;
  // Lets a restarted service bind the port while old connections linger in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt");
  if (bind_wildcard(fd, ipv6, port_of(address)) != 0) return fail("bind");
  if (::listen(fd, listen_backlog()) != 0) return fail("listen");
  // From here the descriptor belongs to the caller; the failure paths above have closed it
  // themselves.
  return ListeningSocket{fd, ipv6};
}

std::string local_address(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  std::string text;
  if (bound.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(bound);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    text = std::string("[") + host + "]";
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(bound);
    ::inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
    port = ntohs(in4.sin_port);
    text = host;
  }
  return text + ":" + std::to_string(port);
}

net::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, IoPool& pool,
                                        WebService& service) {
  const auto executor = co_await net::this_coro::executor;
  std::chrono::milliseconds delay{0};
  for (;;) {
    // The new socket is tied to the context that pool.next() picks, and as_tuple returns the error
    // as a value instead of throwing it.
    auto [ec, accepted] =
        co_await acceptor.async_accept(pool.next(), net::as_tuple(net::use_awaitable));
    if (!ec) {
      tcp::socket socket(std::move(accepted));
      tune_connection(socket);
      // Taken before the call below, whose arguments are evaluated in no fixed order and could
      // otherwise ask a moved-from socket for its executor.
      const auto home = socket.get_executor();
      net::co_spawn(home, serve_connection(std::move(socket), service), net::detached);
      // A success ends a run of failures, so the next failure starts again from the shortest wait.
      delay = std::chrono::milliseconds{0};
      continue;
    }
    const bool temporary =
        ec.category() == boost::system::system_category() && is_temporary_accept_error(ec.value());
    if (!temporary) co_return accept_failure_text(acceptor, ec);
    delay = next_retry_delay(delay);
    service.error_log().write(accept_retry_line(accept_failure_text(acceptor, ec), delay));
    // Only here, while accepting fails, does the service ever wait on a timer.
    net::steady_timer pause(executor, delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

}  // namespace yuntai::service
