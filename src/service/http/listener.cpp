#include "service/http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "common/system_error_text.h"
#include "common/text.h"

namespace yuntai::service {
namespace {

constexpr std::uint64_t kMaxPort = 65535;

// The number at the start of `text`, up to the first character that is not a digit.
Result<std::uint64_t, DecimalFault> leading_decimal(std::string_view text) {
  return parse_decimal(text.substr(0, text.find_first_not_of("0123456789")));
}

// The port of ":<port>", 0 when it is not a port number.
std::uint16_t port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  const std::string_view digits =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  const auto port = leading_decimal(digits);
  return port && *port <= kMaxPort ? static_cast<std::uint16_t>(*port) : 0;
}

// Every accepted connection inherits these from the listening socket; the system
// doubles each for its own bookkeeping. A client that pipelines and never reads then
// pins about 8 KiB of queued answers and 16 KiB of requests not read yet, with what the
// system allocates ahead: 24 to 28 KiB measured, so at most some 112 MiB for 4,096
// descriptors, where loopback grows each buffer to megabytes. A client that pipelines
// and reads gets as many answers a second as with the system's sizes, within the noise
// of a few per cent; a smaller receive buffer cost it some 10 %.
constexpr int kSendBufferBytes = 4096;
constexpr int kReceiveBufferBytes = 8192;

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
  if (!backlog || *backlog == 0 || *backlog > INT_MAX) return SOMAXCONN;
  return static_cast<int>(*backlog);
}

// A dual-stack socket needs IPV6_V6ONLY off; a host without IPv6 refuses one of the two.
UniqueFd open_dual_stack_socket() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int off = 0;
  if (fd.valid() && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    fd.reset();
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
  return ListeningSocket{std::move(fd), ipv6};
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

}  // namespace yuntai::service
