// The arithmetic of the system-call probes, and the load probe on fixture trees.
#include "status/probes.h"

#include <gtest/gtest.h>

#include "status/fixture_tree.h"

namespace yuntai::status {
namespace {

using detail::disk_usage;
using detail::loads_from_fixed_point;
using detail::swap_usage;

// The arguments are total, free and unit size, so 2048 - 512 = 1536 units are used. With 11 free
// of 10, an unsigned subtraction would wrap to a huge figure; the result must be 0.
TEST(SwapUsage, UsedIsTotalLessFreeNeverBelowZero) {
  EXPECT_EQ(swap_usage(0, 0, 1).used_bytes, 0u);
  EXPECT_EQ(swap_usage(0, 0, 1).total_bytes, 0u);
  const UsageBytes some = swap_usage(2048, 512, 4096);
  EXPECT_EQ(some.total_bytes, 2048u * 4096);
  EXPECT_EQ(some.used_bytes, 1536u * 4096);
  EXPECT_EQ(swap_usage(10, 11, 1).used_bytes, 0u);
}

TEST(DiskUsage, BlocksTimesBlockSize) {
  const UsageBytes fs = disk_usage(1000000, 250000, 4096, 100, 50);
  EXPECT_EQ(fs.total_bytes, 4096000000u);
  EXPECT_EQ(fs.used_bytes, 750000u * 4096);
  // More free inodes than inodes: used is 0, the total still counts.
  const UsageBytes odd = disk_usage(1000000, 250000, 4096, 10, 11);
  EXPECT_EQ(odd.used_bytes, 0u);
  EXPECT_EQ(odd.total_bytes, 4096000000u);
  // More free blocks than blocks also gives 0 used, here with inode counts that agree.
  EXPECT_EQ(disk_usage(10, 20, 4096, 0, 0).used_bytes, 0u);
}

TEST(ProbeDiskUsage, ReportsTheSystemError) {
  const auto missing = probe_disk_usage("/no/such/directory");
  ASSERT_FALSE(missing.ok());
  // The text is the bare system reason in lower case, without the path.
  EXPECT_EQ(missing.error().text, "no such file or directory");
  EXPECT_GT(probe_disk_usage("/").value().total_bytes, 0u);
}

TEST(LoadsFromFixedPoint, SixteenFractionalBits) {
  // One is 65536, so 98304 reads as 1.5 and a raw 1 as 1/65536. These are exact in binary, so
  // comparing with equality works.
  const unsigned long raw[3] = {98304, 65536, 1};
  EXPECT_EQ(loads_from_fixed_point(raw), (LoadAverages{1.5, 1, 0.0000152587890625}));
}

TEST(ProbeLoadAverages, FromTheFileWhenItParses) {
  const testing::ScopedHostProc root(testing::fixture_root("example"));
  const auto loads = probe_load_averages();
  ASSERT_TRUE(loads.ok());
  // 0.08 is no multiple of 1/65536, so this match cannot come from the fixed-point figures of
  // sysinfo.
  EXPECT_EQ(loads.value(), (LoadAverages{0.08, 0.03, 0.01}));
}

TEST(ProbeLoadAverages, FromSysinfoWithoutTheFile) {
  const testing::ScopedHostProc root(testing::fixture_root("no_such_tree"));
  const auto loads = probe_load_averages();
  ASSERT_TRUE(loads.ok()) << loads.error().text;
  // These are the live loads of the machine running the test, so only their sign can be checked.
  for (const double load : loads.value()) EXPECT_GE(load, 0);
}

}  // namespace
}  // namespace yuntai::status
