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
  std::uint64_t Current = 0;
  std::uint64_t Total = 0;
};

struct NetRates {  // bytes per second, against the previous snapshot
  std::uint64_t Up = 0;
  std::uint64_t Down = 0;
};

struct NetTotals {  // bytes since the kernel's counters began, and the same in MiB
  std::uint64_t Sent = 0;
  std::uint64_t Recv = 0;
  std::uint64_t SentM = 0;
  std::uint64_t RecvM = 0;
};

// When sampling began. Rates are measured on the monotonic reading; the wall-clock
// reading is kept for whoever wants to show it.
struct Stamp {
  std::chrono::steady_clock::time_point mono{};
  std::chrono::system_clock::time_point wall{};
};

struct Status {
  Stamp T;
  double Cpu = 0;                              // percent, 0..100
  Usage Mem;                                   // bytes
  Usage Swap;                                  // bytes
  Usage Disk;                                  // MiB
  std::uint64_t Uptime = 0;                    // seconds
  std::optional<std::array<double, 3>> Loads;  // absent when unreadable
  std::int64_t TcpCount = 0;
  std::int64_t UdpCount = 0;
  NetRates NetIO;
  NetTotals NetTraffic;
};

using StatusPtr = std::shared_ptr<const Status>;

}  // namespace yuntai::status
