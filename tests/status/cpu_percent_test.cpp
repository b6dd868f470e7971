/*
 * Checks the busy percentage between two CPU readings, first as plain arithmetic on made-up times,
 * then through the baseline that successive probes share. Each comparison leaves its own reading
 * as the next baseline, so the order of calls decides the results. The last test takes the same
 * path from fixture proc trees.
 */
#include "status/cpu_percent.h"

#include <gtest/gtest.h>

#include "status/fixture_tree.h"
#include "status/sampler.h"

namespace yuntai::status {
namespace {

using detail::cpu_percent_between;
using detail::exchange_baseline_and_compare;

CpuTimes ticks(double user, double nice, double system, double idle, double iowait,
               double guest = 0) {
  CpuTimes t;
  t.user = user / 100;
  t.nice = nice / 100;
  t.system = system / 100;
  t.idle = idle / 100;
  t.iowait = iowait / 100;
  t.guest = guest / 100;
  return t;
}

TEST(CpuPercentBetween, Cases) {
  const CpuTimes base = ticks(100, 0, 50, 800, 50);
  struct Case {
    const char* what;
    CpuTimes now;
    double percent;
  };
  // In the first row the total grows by 180 ticks and idle by 100, so 80 of 180 are busy: 44.44
  // percent. Where idle went back, busy grows by 50 while the total shrinks by 50, and the answer
  // is held at 100.
  const Case cases[] = {
      {"iowait counts as busy", ticks(150, 0, 70, 900, 60), 44.44444444444444},
      {"same tick", base, 0},
      {"busy went back", ticks(90, 0, 50, 900, 50), 0},
      {"idle went back", ticks(150, 0, 50, 700, 50), 100},
      {"all busy", ticks(200, 0, 50, 800, 50), 100},
      {"guest alone changes nothing", ticks(100, 0, 50, 800, 50, 500), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cpu_percent_between(base, c.now), c.percent);
  }
}

TEST(CpuBaseline, EachProbeComparesWithTheReadingBeforeIt) {
  const CpuReading none;
  const CpuReading early = ticks(100, 0, 50, 800, 50);
  const CpuReading later = ticks(150, 0, 70, 900, 60);

  static_cast<void>(exchange_baseline_and_compare(none));  // a known baseline to start from
  auto r = exchange_baseline_and_compare(early);
  ASSERT_FALSE(r.ok());
  // The baseline's count comes first: nothing before, one reading now.
  EXPECT_EQ(r.error().text, "received two CPU counts: 0 != 1");

  r = exchange_baseline_and_compare(later);  // the failed probe still left its reading
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 44.44444444444444);

  r = exchange_baseline_and_compare(none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "received two CPU counts: 1 != 0");

  // Two missing readings agree in count, so this succeeds without a percentage.
  r = exchange_baseline_and_compare(none);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
}

// The process-start reading, taken with `tree` as the proc root.
void baseline_from(const char* tree) {
  // The override ends with this function, before the caller sets its own root.
  const testing::ScopedHostProc root(testing::fixture_root(tree));
  InitCpuBaseline();
}

TEST(CpuBaseline, ProcessStartReadingIsTheFirstBaseline) {
  baseline_from("example");
  const testing::ScopedHostProc root(testing::fixture_root("example_later") + "/");
  const auto r = probe_cpu_percent();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value(), 44.44444444444444);
}

}  // namespace
}  // namespace yuntai::status
