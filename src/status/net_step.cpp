/*
 * Fills a snapshot's network totals and its rates. The counters are read first, then applied in a
 * separate function that takes the reading as an argument and so needs no file. A failed or absent
 * reading prints a line and leaves the network fields as they were. Rates additionally need the
 * previous snapshot, whose totals and time are the starting point.
 */
#include "status/net_step.h"

#include "common/console.h"
#include "status/proc/usage_bytes.h"

namespace yuntai::status {

namespace {

constexpr double kNanosPerSecond = 1e9;
// A power of two, so exact as a double, whereas UINT64_MAX is not representable.
constexpr double kTwoTo64 = 18446744073709551616.0;

detail::NetProbe probe_net_counters() {
  Result<NetCounters> counters = read_net_dev();
  if (!counters) return std::move(counters).error();
  return std::optional<NetCounters>{*counters};
}

}  // namespace

namespace detail {

std::uint64_t bytes_per_second(std::uint64_t before, std::uint64_t now, std::int64_t elapsed_ns) {
  if (now < before || elapsed_ns <= 0) return 0;
  const double seconds = static_cast<double>(elapsed_ns) / kNanosPerSecond;
  // 3000 bytes over 2000000000 ns are 3000 / 2 = 1500 per second.
  const double rate = static_cast<double>(now - before) / seconds;
  // A jump of the counters over a nanosecond could exceed the field; converting such
  // a double would be undefined.
  if (rate >= kTwoTo64) return UINT64_MAX;
  return static_cast<std::uint64_t>(rate);
}

void apply_net_counters(Status& status, const Status* last, const NetProbe& counters) {
  if (!counters) {
    console_line({"get io counters failed:", counters.error().text});
    return;
  }
  if (!*counters) {
    console_line({"can not find io counters"});
    return;
  }
  const NetCounters& now = **counters;
  status.NetTraffic.Sent = now.sent_bytes;
  status.NetTraffic.Recv = now.recv_bytes;
  status.NetTraffic.SentM = bytes_to_mib(now.sent_bytes);
  status.NetTraffic.RecvM = bytes_to_mib(now.recv_bytes);
  // Without a previous snapshot the totals stand but the rates stay untouched.
  if (last == nullptr) return;

  // Both snapshots must have T set before this step runs.
  const std::int64_t elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(status.T - last->T).count();
  status.NetIO.Up = bytes_per_second(last->NetTraffic.Sent, now.sent_bytes, elapsed_ns);
  status.NetIO.Down = bytes_per_second(last->NetTraffic.Recv, now.recv_bytes, elapsed_ns);
}

}  // namespace detail

void run_net_step(Status& status, const Status* last) {
  detail::apply_net_counters(status, last, probe_net_counters());
}

}  // namespace yuntai::status
