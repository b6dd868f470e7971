/*
 * Moves the calling process into a new network namespace, directly if it has the right and
 * otherwise through a user namespace, then raises the loopback interface there. Each step reports
 * failure as text and success as an empty string, and the first failure ends the sequence.
 */
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace yuntai::service::testing {
namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The text goes out in one write because the kernel takes an id map only as a single write.
bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Without the right to make a network namespace, a user namespace grants it, mapping
// the caller to root inside (as `unshare -rn` does).
std::string enter_as_mapped_root() {
  // The ids are read before unshare, since inside the new user namespace they show as the overflow
  // id until mapped.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return failed("unshare");
  // An unprivileged process may write gid_map only after setgroups is denied, so this comes first.
  write_file("/proc/self/setgroups", "deny");
  // For user 1000 the line is "0 1000 1": one id, 0 inside, standing for 1000 outside.
  if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"))
    return failed("uid_map");
  if (!write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return failed("gid_map");
  return {};
}

std::string bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = failed("SIOCGIFFLAGS");
  } else {
    // Setting IFF_UP on top of the flags just read keeps the others as they were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = failed("SIOCSIFFLAGS");
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    if (std::string error = enter_as_mapped_root(); !error.empty()) return error;
  }
  return bring_loopback_up();
}

}  // namespace yuntai::service::testing
