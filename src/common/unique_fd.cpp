#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "common/system_error_text.h"

namespace yuntai {

void UniqueFd::reset(int fd) noexcept {
  // Linux frees the descriptor even when close fails, so it is never retried.
  if (fd_ >= 0) ::close(fd_);
  // `fd` must not be the descriptor already held, since that one was just closed.
  fd_ = fd;
}

Result<UniqueFd> open_file(const char* path, int flags) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

Result<std::size_t> read_all(int fd, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text(errno)};
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text(errno)};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace yuntai
