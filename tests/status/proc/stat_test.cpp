/*
 * Checks that the aggregate CPU line is turned into seconds per state and that the reader uses
 * only the first line of the stat file. Parser tests cover which lines count as usable. Reader
 * tests set the proc root, then expect either a record or none, with no error text to tell the
 * causes apart.
 */
#include "status/proc/stat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "status/fixture_tree.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {
namespace {

TEST(ParseCpuLine, ReadsTicksAsSecondsInKernelOrder) {
  const auto t = parse_cpu_line("cpu  100 2 50 800 50 3 4 5 6 7");
  ASSERT_TRUE(t.has_value());
  const double got[] = {t->user, t->nice,    t->system, t->idle,  t->iowait,
                        t->irq,  t->softirq, t->steal,  t->guest, t->guest_nice};
  // A tick counts as a hundredth of a second, so 100 ticks give 1 and 2 ticks give 0.02. Both
  // arrays must keep the same field order.
  const double want[] = {1, 0.02, 0.5, 8, 0.5, 0.03, 0.04, 0.05, 0.06, 0.07};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(got[i], want[i]);
  }
}

TEST(ParseCpuLine, UsableLines) {
  // Seven counters are the minimum, and a label such as "cpu0" is accepted as well as "cpu".
  for (const char* line : {"cpu 1 2 3 4 5 6 7",             // no steal, guest, guest_nice
                           "cpu 1 2 3 4 5 6 7 8",           // steal only
                           "cpu 1 2 3 4 5 6 7 8 9 10 x y",  // past the tenth is ignored
                           "cpu0 1 2 3 4 5 6 7", "cpu\t100 2 3 4 5 6 7 "}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(parse_cpu_line(line).has_value());
  }
  EXPECT_EQ(parse_cpu_line("cpu 1 2 3 4 5 6 7")->steal, 0);
}

TEST(ParseCpuLine, UnusableLines) {
  // Counters eight to ten may be absent, but if present they must be plain decimal digits: "-" in
  // eighth place and "ten" in tenth both fail the line.
  for (const char* line :
       {"", "cpu", "cpu 1 2 3 4 5 6", "intr 1 2 3 4 5 6 7 8", " xcpu 1 2 3 4 5 6 7",
        "cpu 1 2 3 x 5 6 7", "cpu 1 2 3 4 5 6 7 -", "cpu 1 2 3 4 5 6 7 8 9 ten",
        "cpu 0X10 2 3 4 5 6 7", "cpu 1 2 3 4 5 6 7 0x1p3", "cpu 1e2 2 3 4 5 6 7",
        "cpu 1 2 3 nan 5 6 7", "cpu 1 2 3 4 5 6 inf"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_cpu_line(line).has_value());
  }
}

TEST(ReadCpuTimes, FirstLineOfTheStatFileUnderTheProcRoot) {
  const testing::ScopedHostProc root(testing::fixture_root("example"));
  const CpuReading reading = read_cpu_times();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->user, 1);
}

TEST(ReadCpuTimes, NoneWithoutAUsableFirstLine) {
  for (const char* tree : {"bad_numbers", "no_such_tree"}) {
    SCOPED_TRACE(tree);
    const testing::ScopedHostProc root(testing::fixture_root(tree));
    EXPECT_FALSE(read_cpu_times().has_value());
  }
}

// The first line is read whole, however long, as long as a line feed ends it.
TEST(ReadCpuTimes, LongFirstLines) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<double> user;  // none: no record
  };
  // The cpu0 line also has 100 user ticks but no softirq ticks, so reading it by mistake would
  // show in the softirq check below.
  const std::string later_lines = "cpu0 100 0 50 800 50 0 0 0 0 0\nintr 1 2 3\n";
  // After "cpu" and 4092 blanks, "300" starts at offset 4095, so its first digit falls before byte
  // 4096 and the rest after.
  const Case cases[] = {
      {"blanks past 4096 bytes", "cpu" + std::string(5000, ' ') + "100 2 3 4 5 6 7\n" + later_lines,
       1},
      {"a counter padded past 4096 bytes",
       "cpu  " + std::string(6000, '0') + "250 2 3 4 5 6 7 8 9 10\n" + later_lines, 2.5},
      {"a counter across byte 4096", "cpu" + std::string(4092, ' ') + "300 2 3 4 5 6 7\n", 3},
      {"a long line without a line feed", "cpu" + std::string(5000, ' ') + "100 2 3 4 5 6 7",
       std::nullopt},
      {"a line longer than the bound",
       "cpu" + std::string(KernelText::kMaxBytes, ' ') + "100 2 3 4 5 6 7\n", std::nullopt},
  };
  const testing::GeneratedTree tree("stat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write("stat", c.text);
    const testing::ScopedHostProc root(tree.root());
    const CpuReading reading = read_cpu_times();
    EXPECT_EQ(reading.has_value(), c.user.has_value());
    // Presence was compared without stopping the test, so both sides are checked again before they
    // are dereferenced.
    if (reading && c.user) {
      EXPECT_EQ(reading->user, *c.user);
      // Every readable row has 7 as its seventh counter, which shows that the fields after the
      // long stretch were read too.
      EXPECT_EQ(reading->softirq, 0.07);
    }
  }
}

}  // namespace
}  // namespace yuntai::status
