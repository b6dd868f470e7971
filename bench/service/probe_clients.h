#pragma once
// What the service probes share as clients of the agent on 127.0.0.1:1323.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace yuntai::bench {

using Clock = std::chrono::steady_clock;

// Room for as many connections as the hard limit allows.
inline void raise_open_files() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A non-blocking connection to the agent under way, or -1.
inline int begin_connect() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1323);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)
    return fd;
  ::close(fd);
  return -1;
}

inline double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens `count` connections at once, waiting until `deadline` at most for them to be
// established; those that are not by then, or failed, are closed and left out.
inline std::vector<int> open_connections(int count, Clock::time_point deadline) {
  std::vector<pollfd> pending;
  for (int i = 0; i < count; ++i) {
    const int fd = begin_connect();
    if (fd >= 0) pending.push_back({fd, POLLOUT, 0});
  }
  std::vector<int> open;
  while (!pending.empty()) {
    const double left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(pending.data(), pending.size(), static_cast<int>(left) + 1) < 0) break;
    std::erase_if(pending, [&](const pollfd& p) {
      if (p.revents == 0) return false;
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0 && (p.revents & POLLOUT)) {
        open.push_back(p.fd);
      } else {
        ::close(p.fd);
      }
      return true;
    });
  }
  for (const pollfd& p : pending) ::close(p.fd);
  return open;
}

}  // namespace yuntai::bench
