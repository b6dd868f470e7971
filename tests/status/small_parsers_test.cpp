// The one-line kernel files: stat's aggregate CPU line and loadavg.
#include <gtest/gtest.h>

#include <cmath>

#include "status/loadavg_parser.h"
#include "status/stat_parser.h"

namespace yuntai::status {
namespace {

TEST(ParseCpuLine, ReadsTicksAsSecondsInKernelOrder) {
  const auto t = parse_cpu_line("cpu  100 2 50 800 50 3 4 5 6 7");
  ASSERT_TRUE(t.has_value());
  const double got[] = {t->user, t->nice,    t->system, t->idle,  t->iowait,
                        t->irq,  t->softirq, t->steal,  t->guest, t->guest_nice};
  // Ticks divided by 100: user 100 becomes 1 and steal 5 becomes 0.05.
  const double want[] = {1, 0.02, 0.5, 8, 0.5, 0.03, 0.04, 0.05, 0.06, 0.07};
  for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
}

TEST(ParseCpuLine, UsableLines) {
  for (const char* line : {"cpu 1 2 3 4 5 6 7",             // no steal, guest, guest_nice
                           "cpu 1 2 3 4 5 6 7 8",           // steal only
                           "cpu 1 2 3 4 5 6 7 8 9 10 x y",  // past the tenth is ignored
                           "cpu0 1 2 3 4 5 6 7", "cpu\t1e2 2 3 4 5 6 7 "}) {
    EXPECT_TRUE(parse_cpu_line(line).has_value()) << line;
  }
  // With seven counters steal is absent from the line and reads as 0, which does not make the line
  // unusable.
  EXPECT_EQ(parse_cpu_line("cpu 1 2 3 4 5 6 7")->steal, 0);
}

TEST(ParseCpuLine, UnusableLines) {
  // The leading blank and the intr label are refused as well as short lines. In the last line nine
  // good counters do not make up for a tenth that is no number.
  for (const char* line :
       {"", "cpu", "cpu 1 2 3 4 5 6", "intr 1 2 3 4 5 6 7 8", " xcpu 1 2 3 4 5 6 7",
        "cpu 1 2 3 x 5 6 7", "cpu 1 2 3 4 5 6 7 -", "cpu 1 2 3 4 5 6 7 8 9 ten"}) {
    EXPECT_FALSE(parse_cpu_line(line).has_value()) << line;
  }
}

TEST(ParseLoadavg, FirstThreeFields) {
  // The fields after the third are not part of the result.
  const auto loads = parse_loadavg("0.08 0.03 0.01 1/123 4567\n");
  ASSERT_TRUE(loads.has_value());
  EXPECT_EQ(*loads, (LoadAverages{0.08, 0.03, 0.01}));
  // Three fields are enough, a tab separates as a blank does, and exponents, a plus sign and
  // infinity in capitals are accepted.
  EXPECT_EQ(*parse_loadavg("1e-7\t+2 -INF"), (LoadAverages{1e-7, 2, -HUGE_VAL}));
  // NaN equals nothing, itself included, so this case needs isnan in place of a comparison.
  const auto with_nan = parse_loadavg("nan 1 2");
  ASSERT_TRUE(with_nan.has_value());
  EXPECT_TRUE(std::isnan((*with_nan)[0]));
}

TEST(ParseLoadavg, FailsOnShortOrBadText) {
  // All three loads must be readable: two good ones before the x do not give a partial result.
  for (const char* text : {"", "\n", "0.08 0.03", "0.08 0.03 x 1/2 3", "a b c"})
    EXPECT_FALSE(parse_loadavg(text).has_value()) << text;
}

TEST(LoadsFromFixedPoint, SixteenFractionalBits) {
  // The raw value is divided by 65536: 98304 gives 1.5 and 1 gives 0.0000152587890625. These
  // quotients are exact in a double, so plain equality holds.
  const unsigned long raw[3] = {98304, 65536, 1};
  EXPECT_EQ(loads_from_fixed_point(raw), (LoadAverages{1.5, 1, 0.0000152587890625}));
}

}  // namespace
}  // namespace yuntai::status
