#include "pairing/lookup/lookup_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_error_text.h"
#include "pairing/lookup/lookup_outcome.h"

namespace yuntai::pairing {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Everything until the writer closes its end (or a read error).
std::string read_to_end(int fd) {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

LookupEnd wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// The child's whole life: it must never return into the agent's start-up, whatever
// the lookup throws, nor flush anything the agent has buffered.
[[noreturn]] void run_child(int fd, pid_t parent, const std::function<HttpsGet()>& lookup) {
  // Nobody would read the outcome once the agent is gone, and a lookup may wait long.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  try {
    const std::string bytes = encode_outcome(lookup());
    ::_exit(write_all(fd, bytes) ? 0 : 1);
  } catch (...) {
    ::_exit(1);
  }
}

}  // namespace

HttpsGet look_up_in_child(std::string_view url, const std::function<HttpsGet()>& lookup) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return failed_request(url, "cannot start the address lookup: " + system_error_text(errno));
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return failed_request(url, "cannot start the address lookup: " + system_error_text(error));
  }
  if (child == 0) {
    ::close(ends[0]);
    run_child(ends[1], parent, lookup);
  }

  ::close(ends[1]);
  const std::string bytes = read_to_end(ends[0]);
  ::close(ends[0]);
  const LookupEnd end = wait_for(child);
  if (auto outcome = decode_outcome(bytes)) return std::move(*outcome);
  return failed_request(url, lookup_end_cause(end));
}

}  // namespace yuntai::pairing
