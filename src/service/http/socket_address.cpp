/*
 * Asks the kernel for the address a socket is bound to and formats it as text, or gives "?" when
 * the call fails.
 */
#include "service/http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace yuntai::service {

std::string local_address(int fd) {
  // Large enough for either family; ss_family tells afterwards which layout to read.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  std::string text;
  if (bound.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(bound);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    // The port is stored in network byte order: 1323 is the bytes 05 2B, which a little-endian
    // machine would otherwise read as 11013.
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
