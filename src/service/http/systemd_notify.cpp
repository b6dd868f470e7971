/*
 * Sends a message as one datagram to a Unix socket and uses this to report readiness. The name
 * from the environment is turned into a socket address, then a socket is opened for that single
 * message. Errors come back as a Result, and notify_ready prints them without passing them on, so
 * its caller carries on either way.
 */
#include "service/http/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/unique_fd.h"

namespace yuntai::service {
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
  // On Linux sun_path has 108 bytes: a path may take 107 of them, leaving one for its NUL, an
  // abstract name all 108 with its "@".
  if (name.size() + (abstract ? 0 : 1) > sizeof out.address.sun_path)
    return Error{"NOTIFY_SOCKET is too long for a socket address"};
  std::memcpy(out.address.sun_path, name.data(), name.size());
  if (abstract) out.address.sun_path[0] = '\0';
  // "/run/x" counts 6 + 1 bytes after the offset, "@x" just 2. Zero bytes counted after an
  // abstract name would become part of it and address a different socket.
  out.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return out;
}

}  // namespace

Result<void> send_notification(std::string_view name, std::string_view message) {
  const Result<UnixAddress> to = unix_address(name);
  if (!to) return to.error();
  const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Error{"socket: " + SystemError{errno}.text()};
  // Only a call interrupted by a signal is repeated; a datagram goes out whole, so there is no
  // remainder to send.
  for (;;) {
    const ssize_t sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to->address), to->length);
    if (sent >= 0) return {};
    if (errno != EINTR)
      return Error{"sendto " + std::string(name) + ": " + SystemError{errno}.text()};
  }
}

void notify_ready() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return;
  if (const Result<void> sent = send_notification(name, "READY=1"); !sent)
    console_line({"readiness notification:", sent.error().text});
}

}  // namespace yuntai::service
