#pragma once
// One snapshot of the host. Written only by the sampling that creates it; once handed
// out it is shared read-only (see StatusPtr) and never changed again.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace yuntai::status {

struct Usage {
  std::uint64_t Current = 0;  // NOLINT(readability-identifier-naming)
  std::uint64_t Total = 0;    // NOLINT(readability-identifier-naming)
};

struct NetRates {          // bytes per second, against the previous snapshot
  std::uint64_t Up = 0;    // NOLINT(readability-identifier-naming)
  std::uint64_t Down = 0;  // NOLINT(readability-identifier-naming)
};

struct NetTotals {          // bytes since the kernel's counters began, and the same in MiB
  std::uint64_t Sent = 0;   // NOLINT(readability-identifier-naming)
  std::uint64_t Recv = 0;   // NOLINT(readability-identifier-naming)
  std::uint64_t SentM = 0;  // NOLINT(readability-identifier-naming)
  std::uint64_t RecvM = 0;  // NOLINT(readability-identifier-naming)
};

// Units: Cpu percent, 0..100; Mem and Swap bytes; Disk MiB; Uptime seconds; Loads the
// 1-, 5- and 15-minute averages, absent when unreadable. The names are the system's own.
struct Status {
  // When sampling began, on the monotonic clock that the rates are measured on.
  std::chrono::steady_clock::time_point T{};   // NOLINT(readability-identifier-naming)
  double Cpu = 0;                              // NOLINT(readability-identifier-naming)
  Usage Mem;                                   // NOLINT(readability-identifier-naming)
  Usage Swap;                                  // NOLINT(readability-identifier-naming)
  Usage Disk;                                  // NOLINT(readability-identifier-naming)
  std::uint64_t Uptime = 0;                    // NOLINT(readability-identifier-naming)
  std::optional<std::array<double, 3>> Loads;  // NOLINT(readability-identifier-naming)
  std::int64_t TcpCount = 0;                   // NOLINT(readability-identifier-naming)
  std::int64_t UdpCount = 0;                   // NOLINT(readability-identifier-naming)
  NetRates NetIO;                              // NOLINT(readability-identifier-naming)
  NetTotals NetTraffic;                        // NOLINT(readability-identifier-naming)
};

using StatusPtr = std::shared_ptr<const Status>;

}  // namespace yuntai::status
