#pragma once
// The request header limit as a client sees it, and heads of an exact size around it.

#include <cstddef>
#include <string>
#include <string_view>

namespace yuntai::service::testing {

// The whole head, from the first byte of the request line to the end of the blank
// line, may hold this many bytes; one more is answered 431.
inline constexpr std::size_t kHeadLimit = (std::size_t{1} << 20) + 4096;

// A target of `bytes` bytes that still asks for the status document: "/?qqq...".
inline std::string status_target_of(std::size_t bytes) {
  return "/?" + std::string(bytes - 2, 'q');
}

// A GET of `target` whose head is exactly `total` bytes: Host "a", then one filler
// field that takes the rest.
inline std::string head_of(std::size_t total, std::string_view target = "/") {
  const std::string start = "GET " + std::string(target) + " HTTP/1.1\r\nHost: a\r\nX-Filler: ";
  return start + std::string(total - start.size() - 4, 'f') + "\r\n\r\n";
}

}  // namespace yuntai::service::testing
