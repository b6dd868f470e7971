#include "pairing/lookup/lookup_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include "common/system_error_text.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace yuntai::pairing {
namespace detail {
namespace {

enum class ReplyKind { answered, request_failed, read_failed };

// Encoder and decoder share this table, so the words they use for a kind cannot drift apart.
constexpr std::array<std::pair<ReplyKind, std::string_view>, 3> kKinds{{
    {ReplyKind::answered, "answered"},
    {ReplyKind::request_failed, "request-failed"},
    {ReplyKind::read_failed, "read-failed"},
}};

std::string_view kind_name(ReplyKind kind) {
  for (const auto& [known, name] : kKinds) {
    if (known == kind) return name;
  }
  return {};
}

std::optional<ReplyKind> kind_of(std::string_view name) {
  for (const auto& [kind, known] : kKinds) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

// The field up to `end` (not included), moved past it; nullopt when `end` is missing.
std::optional<std::string_view> take_field(std::string_view& text, char end) {
  const auto at = text.find(end);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view field = text.substr(0, at);
  text.remove_prefix(at + 1);
  return field;
}

}  // namespace

std::string encode_reply(const Result<HttpsAnswer>& result) {
  ReplyKind kind = ReplyKind::request_failed;
  long status = 0;
  // Points into `result`, so the payload is copied only once, into the reply; all three branches
  // set it.
  const std::string* payload = nullptr;
  if (!result) {
    payload = &result.error().text;
  } else if (!result->body) {
    kind = ReplyKind::read_failed;
    status = result->status;
    payload = &result->body.error().text;
  } else {
    kind = ReplyKind::answered;
    status = result->status;
    payload = &*result->body;
  }
  std::string bytes(kind_name(kind));
  bytes += ' ';
  bytes += std::to_string(status);
  bytes += ' ';
  // The length lets the reader tell a whole reply from one cut short. Status 200 with body "ok"
  // gives "answered 200 2", a newline and "ok".
  bytes += std::to_string(payload->size());
  bytes += '\n';
  bytes += *payload;
  return bytes;
}

std::optional<Result<HttpsAnswer>> decode_reply(std::string_view bytes) {
  const auto kind_field = take_field(bytes, ' ');
  // A field is taken only if the one before it was found, so checking length_field alone covers
  // all three.
  const auto status_field = kind_field ? take_field(bytes, ' ') : std::nullopt;
  const auto length_field = status_field ? take_field(bytes, '\n') : std::nullopt;
  if (!length_field) return std::nullopt;
  const auto kind = kind_of(*kind_field);
  const auto status = parse_decimal(*status_field);
  const auto length = parse_decimal(*length_field);
  // By now `bytes` holds the payload alone, so its size must equal the stated length. The status
  // is held to the range of long because the casts below could change a larger value.
  if (!kind || !status || *status > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      !length || *length != bytes.size())
    return std::nullopt;

  std::string payload(bytes);
  switch (*kind) {
    case ReplyKind::request_failed:
      return Result<HttpsAnswer>(Error{std::move(payload)});
    case ReplyKind::read_failed:
      // The error goes into the body, not the outer result: an answer with a status did arrive.
      return HttpsAnswer{static_cast<long>(*status), Error{std::move(payload)}};
    case ReplyKind::answered:
      break;
  }
  return HttpsAnswer{static_cast<long>(*status), std::move(payload)};
}

std::string lookup_end_cause(const LookupEnd& end) {
  if (end.signalled) return "address lookup ended by signal " + std::to_string(end.code);
  if (end.code != 0) return "address lookup ended with exit status " + std::to_string(end.code);
  // Reached when the child exited with 0 but left no complete reply, or when waitpid itself
  // failed.
  return "address lookup ended without an answer";
}

// Worded as libcurl words its connection limit, which can come on the line before.
std::string lookup_timeout_cause(std::chrono::milliseconds limit) {
  return "address lookup timed out after " + std::to_string(limit.count()) + " milliseconds";
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Everything until the writer closes its end, or nullopt once `deadline` has passed
// first. A read error ends it as the end of file would: whatever came is judged as a
// reply all the same.
std::optional<std::string> read_to_end(int fd, Clock::time_point deadline) {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    // Rounded up, so that a last 0.4 ms waits as 1 ms; rounded down it would be 0 and end the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return bytes;
    if (polled == 0) continue;  // the deadline is checked above
    // Reading only after poll reports the pipe keeps a silent child from blocking this past the
    // deadline. A closed pipe is reported too, and the read then gives 0.
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

detail::LookupEnd wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// The child's whole life: it must never return into the agent's start-up, whatever
// the lookup throws, nor flush anything the agent has buffered.
[[noreturn]] void run_child(int fd, pid_t parent,
                            const std::function<Result<HttpsAnswer>()>& lookup) {
  // Nobody would read the reply once the agent is gone, and a lookup may wait long.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before the prctl call, no signal will come; a changed parent id reveals
  // that case.
  if (::getppid() != parent) ::_exit(1);
  try {
    const std::string bytes = detail::encode_reply(lookup());
    ::_exit(write_all(fd, bytes) ? 0 : 1);
  } catch (...) {
    ::_exit(1);
  }
}

}  // namespace

Result<HttpsAnswer> look_up_in_child(std::string_view url,
                                     const std::function<Result<HttpsAnswer>()>& lookup,
                                     std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return request_error(url, "cannot start the address lookup: " + system_error_text(errno));
  }
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    return request_error(url, "cannot start the address lookup: " + system_error_text(errno));
  }
  if (child == 0) {
    read_end.reset();
    run_child(write_end.get(), parent, lookup);
  }

  write_end.reset();
  const std::optional<std::string> bytes = read_to_end(read_end.get(), deadline);
  read_end.reset();
  if (!bytes) {
    ::kill(child, SIGKILL);
    wait_for(child);
    return request_error(url, detail::lookup_timeout_cause(limit));
  }
  const detail::LookupEnd end = wait_for(child);
  if (auto reply = detail::decode_reply(*bytes)) return std::move(*reply);
  return request_error(url, detail::lookup_end_cause(end));
}

}  // namespace yuntai::pairing
