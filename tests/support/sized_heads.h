#pragma once
// Request heads of an exact size, for the head limit's edges, in the shapes that show
// how a parser counts what it takes a read at a time.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace yuntai::testing {

// A GET of `target` whose head is exactly `total` bytes, Host "a" among its fields.
// "long first field": the first field takes what Host and 40 short fields after it
// leave. "short fields first": Host and 2,000 fields of 28 bytes, which a first read
// brings many of, then one that takes the rest.
inline std::string sized_head(std::size_t total, std::string_view shape,
                              std::string_view target = "/") {
  std::string head = "GET " + std::string(target) + " HTTP/1.1\r\n";
  std::string rest;
  if (shape == "long first field") {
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
