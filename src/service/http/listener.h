#pragma once
// The listening socket on every interface.

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace yuntai::service {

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

// The bound address in host:port form, an IPv6 host in brackets ("[::]:1323").
std::string local_address(int fd);

}  // namespace yuntai::service
