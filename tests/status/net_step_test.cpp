/*
 * Checks how network byte counters become totals, whole mebibytes and per-second rates in a status
 * snapshot. The rate arithmetic is tested alone first, then through the step that fills a snapshot
 * from a probe result and the snapshot before it. That step is given counters, an error or an
 * empty success, and captured standard output shows what it prints for each.
 */
#include "status/net_step.h"

#include <gtest/gtest.h>

#include <string>

#include "status/fixture_tree.h"

namespace yuntai::status {
namespace {

using detail::apply_net_counters;
using detail::bytes_per_second;
using detail::NetProbe;
using std::chrono::nanoseconds;

TEST(BytesPerSecond, Cases) {
  struct Case {
    std::uint64_t before;
    std::uint64_t now;
    std::int64_t elapsed_ns;
    std::uint64_t rate;
  };
  // Rates are whole bytes per second, rounded down: 512000 bytes in 5 s give 102400. A counter or
  // clock that does not move forward gives 0, and a rate past 64 bits stays at the maximum. In the
  // last row the bytes times 1e9 would overflow 64 bits, yet the rate must come out exact.
  const Case cases[] = {
      {0, 102400, 5000000000, 20480},
      {1000, 513000, 5000000000, 102400},
      {0, 1000, 3000000000, 333},      // 333.33 truncated
      {0, 3339, 10000000000, 333},     // 333.9 truncated
      {500, 500, 1000000000, 0},       // no traffic
      {501, 500, 1000000000, 0},       // counters went back
      {0, 500, 0, 0},                  // no time passed
      {0, 500, -1000, 0},              // clock went back
      {0, 1, 2000000000, 0},           // below one byte per second
      {0, UINT64_MAX, 1, UINT64_MAX},  // too large for the field
      {0, 1ull << 40, 1000000000, 1ull << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.now) + " in " +
                 std::to_string(c.elapsed_ns) + "ns");
    EXPECT_EQ(bytes_per_second(c.before, c.now, c.elapsed_ns), c.rate);
  }
}

Status previous_snapshot(std::uint64_t sent, std::uint64_t recv) {
  Status last;
  // Five seconds before the time in new_snapshot(), so the expected rates below are byte
  // differences divided by 5.
  last.T = std::chrono::steady_clock::time_point(nanoseconds(1'000'000'000));
  last.NetTraffic.Sent = sent;
  last.NetTraffic.Recv = recv;
  return last;
}

Status new_snapshot() {
  Status now;
  now.T = std::chrono::steady_clock::time_point(nanoseconds(6'000'000'000));
  return now;
}

TEST(ApplyNetCounters, TotalsAndMebibytes) {
  Status status = new_snapshot();
  testing::StdoutCapture out;
  // The sent count comes first in NetCounters. One byte short of a mebibyte on the receive side
  // shows that the mebibyte figures round down.
  apply_net_counters(status, nullptr, NetProbe(std::optional(NetCounters{1048576, 1048575})));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(status.NetTraffic.Sent, 1048576u);
  EXPECT_EQ(status.NetTraffic.Recv, 1048575u);
  EXPECT_EQ(status.NetTraffic.SentM, 1u);
  EXPECT_EQ(status.NetTraffic.RecvM, 0u);
  EXPECT_EQ(status.NetIO.Up, 0u);  // first request: no rate
  EXPECT_EQ(status.NetIO.Down, 0u);
}

TEST(ApplyNetCounters, RatesAgainstThePreviousSnapshot) {
  // Both totals are beyond 32 bits, so a narrowed counter would spoil the differences of 102400
  // and 512000 bytes.
  const Status last = previous_snapshot(5368709120, 10737418240);
  Status status = new_snapshot();
  apply_net_counters(
      status, &last,
      NetProbe(std::optional(NetCounters{5368709120 + 102400, 10737418240 + 512000})));
  EXPECT_EQ(status.NetIO.Up, 20480u);
  EXPECT_EQ(status.NetIO.Down, 102400u);
}

// Zero totals from a failed read are taken as a real baseline, so the next rate spans the whole
// counter: 5000 / 5 s = 1000 up and 10000 / 5 s = 2000 down.
TEST(ApplyNetCounters, APreviousSnapshotWhoseReadFailedCountsLikeAnyOther) {
  const Status failed_before = previous_snapshot(0, 0);
  Status next = new_snapshot();
  apply_net_counters(next, &failed_before, NetProbe(std::optional(NetCounters{5000, 10000})));
  EXPECT_EQ(next.NetIO.Up, 1000u);
  EXPECT_EQ(next.NetIO.Down, 2000u);
}

TEST(ApplyNetCounters, FailuresPrintOneLineAndLeaveZeros) {
  const Status last = previous_snapshot(0, 0);
  const std::pair<NetProbe, const char*> cases[] = {
      {NetProbe(Error{"open /x/net/dev: no such file or directory"}),
       "get io counters failed: open /x/net/dev: no such file or directory\n"},
      {NetProbe(std::optional<NetCounters>{}), "can not find io counters\n"},
  };
  for (const auto& [probe, line] : cases) {
    SCOPED_TRACE(line);
    Status status = new_snapshot();
    // A new capture for each case keeps the previous case's line out of the comparison.
    testing::StdoutCapture out;
    apply_net_counters(status, &last, probe);
    EXPECT_EQ(out.text(), line);
    EXPECT_EQ(status.NetTraffic.Sent, 0u);
    EXPECT_EQ(status.NetTraffic.RecvM, 0u);
    EXPECT_EQ(status.NetIO.Up, 0u);
  }
}

}  // namespace
}  // namespace yuntai::status
