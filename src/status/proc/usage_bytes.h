#pragma once
// Used and total bytes of one resource (memory, swap, a file system).

#include <cstdint>

namespace yuntai::status {

struct UsageBytes {
  std::uint64_t used_bytes = 0;
  std::uint64_t total_bytes = 0;
};

// a - b, or 0 where the kernel's figures would make it negative: a wrapped-around
// huge number would be reported as real usage.
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Whole mebibytes, rounded down.
inline std::uint64_t bytes_to_mib(std::uint64_t bytes) { return bytes >> 20; }

// a + b, or the largest value where the sum would wrap around.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace yuntai::status
