/*
 * Sorts accept failures into those worth another try and those that end the accept loop, and works
 * out and words the pause. No state is kept here: the caller holds the last delay and passes it
 * back in, with zero standing for a success.
 */
#include "service/http/accept_retry.h"

#include <cerrno>

namespace yuntai::service {

bool is_temporary_accept_error(int errnum) noexcept {
  switch (errnum) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirst{5};
  constexpr milliseconds kCap{1000};
  if (previous.count() <= 0) return kFirst;
  // From 5 ms the doubling reaches 640; the next step, 1280, exceeds the cap and becomes 1000.
  return previous * 2 > kCap ? kCap : previous * 2;
}

std::string detail::delay_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay) {
  std::string line = "http: Accept error: ";
  line += failure;
  line += "; retrying in ";
  line += detail::delay_text(delay);
  return line;
}

}  // namespace yuntai::service
