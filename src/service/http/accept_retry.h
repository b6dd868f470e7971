#pragma once
// Which accept failures are worth waiting out, and how long to wait.

#include <chrono>
#include <string>
#include <string_view>

namespace yuntai::service {

// EINTR, EMFILE, ENFILE, EAGAIN, ETIMEDOUT, ECONNRESET and ECONNABORTED, and EPROTO,
// a protocol error of the one connection being accepted, not of the listener.
bool is_temporary_accept_error(int errnum) noexcept;

// 5 ms after a success, then doubling up to 1 s.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept;

// "http: Accept error: <failure>; retrying in <delay>"
std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay);

// Details for tests follow; not part of the interface.
namespace detail {

// "5ms" ... "640ms", "1s".
std::string delay_text(std::chrono::milliseconds delay);

}  // namespace detail

}  // namespace yuntai::service
