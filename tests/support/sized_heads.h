#pragma once
// Request heads of an exact size, for the head limit's edges, in the shapes that show
// how a parser counts what it takes a read at a time; the limit as a client sees it.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace yuntai::testing {

// The whole head, from the first byte of the request line to the end of the blank
// line, may hold this many bytes; one more is answered 431.
inline constexpr std::size_t kHeadLimit = (std::size_t{1} << 20) + 4096;

// A target of `bytes` bytes that still asks for the status document: "/?qqq...".
inline std::string status_target_of(std::size_t bytes) {
  return "/?" + std::string(bytes - 2, 'q');
}

// A GET of `target` whose head is exactly `total` bytes, Host "a" among its fields.
// "one filler field": Host, then one field that takes the rest. "long first field": the first field
// takes what Host and 40 short fields after it leave. "short fields first": Host and 2,000 fields
// of 28 bytes, which a first read brings many of, then one that takes the rest.
inline std::string sized_head(std::size_t total, std::string_view shape,
                              std::string_view target = "/") {
  std::string head = "GET " + std::string(target) + " HTTP/1.1\r\n";
  std::string rest;
  if (shape == "one filler field") {
    head += "Host: a\r\nX-Filler: ";
    head.append(total - head.size() - 2 - 2, 'f');
    head += "\r\n";
  } else if (shape == "long first field") {
    rest = "Host: a\r\n";
    for (int i = 0; i < 40; ++i) rest += "X-Short: 0123456789\r\n";
    head += "X-Long: ";
    head.append(total - head.size() - 2 - rest.size() - 2, 'f');
    head += "\r\n";
  } else {
    head += "Host: a\r\n";
    char field[32];
    for (int i = 0; i < 2000; ++i) {
      std::snprintf(field, sizeof field, "X-Field-%04d: 0123456789\r\n", i);
      head += field;
    }
    head += "X-Filler: ";
    head.append(total - head.size() - 2 - 2, 'f');
    head += "\r\n";
  }
  return head + rest + "\r\n";
}

}  // namespace yuntai::testing
