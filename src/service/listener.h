#pragma once
// The listening socket on every interface, and the loop that accepts connections.

#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace yuntai::service {

class IoPool;
class WebService;

struct ListeningSocket {
  int fd;
  bool ipv6;
};

// Opens ":<port>" (`address`): one dual-stack IPv6 socket where the host has IPv6,
// else IPv4; SO_REUSEADDR, backlog from /proc/sys/net/core/somaxconn. A failure reads
// "listen tcp :1323: bind: address already in use".
std::variant<ListeningSocket, std::string> open_listener(std::string_view address);

// The bound address in host:port form, an IPv6 host in brackets ("[::]:1323").
std::string local_address(int fd);

// "listen tcp <address>: <call>: <error>"
std::string listen_failure_text(std::string_view address, std::string_view call, int errnum);

// The system's maximum backlog, or SOMAXCONN when it cannot be read.
int listen_backlog();

// Accepts until a failure that is not temporary and returns its text; each connection
// is served on a task of its own, on the pool's contexts in turn. Temporary failures write a server
// error line and wait 5 ms, doubling up to 1 s.
boost::asio::awaitable<std::string> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                                IoPool& pool, WebService& service);

}  // namespace yuntai::service
