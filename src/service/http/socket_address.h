#pragma once
// A socket's own address as the server's lines name it, for the listener and the
// connections alike.

#include <string>

namespace yuntai::service {

// The bound address in host:port form, an IPv6 host in brackets ("[::]:1323").
std::string local_address(int fd);

}  // namespace yuntai::service
