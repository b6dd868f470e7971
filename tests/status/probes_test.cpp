// The arithmetic of the system-call probes, and the file probes on fixture trees.
#include "status/probes.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace yuntai::status {
namespace {

TEST(SwapUsage, UsedIsTotalLessFreeNeverBelowZero) {
  EXPECT_EQ(swapUsage(0, 0, 1).usedBytes, 0u);
  EXPECT_EQ(swapUsage(0, 0, 1).totalBytes, 0u);
  const UsageBytes some = swapUsage(2048, 512, 4096);
  EXPECT_EQ(some.totalBytes, 2048u * 4096);
  EXPECT_EQ(some.usedBytes, 1536u * 4096);
  EXPECT_EQ(swapUsage(10, 11, 1).usedBytes, 0u);
}

TEST(DiskUsage, BlocksTimesBlockSize) {
  const UsageBytes fs = diskUsage(1000000, 250000, 4096, 100, 50);
  EXPECT_EQ(fs.totalBytes, 4096000000u);
  EXPECT_EQ(fs.usedBytes, 750000u * 4096);
  // More free inodes than inodes: used is 0, the total still counts.
  const UsageBytes odd = diskUsage(1000000, 250000, 4096, 10, 11);
  EXPECT_EQ(odd.usedBytes, 0u);
  EXPECT_EQ(odd.totalBytes, 4096000000u);
  EXPECT_EQ(diskUsage(10, 20, 4096, 0, 0).usedBytes, 0u);
}

TEST(ProbeDiskUsage, ReportsTheSystemError) {
  const auto missing = probeDiskUsage("/no/such/directory");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no such file or directory");
  EXPECT_GT(probeDiskUsage("/").value().totalBytes, 0u);
}

TEST(ProbeMemory, FixtureTrees) {
  {
    const testing::ScopedHostProc root(testing::fixtureRoot("example"));
    const auto mem = probeMemory();
    ASSERT_TRUE(mem.ok()) << mem.error();
    EXPECT_EQ(mem.value().totalBytes, 8192000000u);
    EXPECT_EQ(mem.value().usedBytes, 3584000000u);
  }
  {
    const testing::ScopedHostProc root(testing::fixtureRoot("bad_numbers"));
    const auto mem = probeMemory();
    ASSERT_FALSE(mem.ok());
    EXPECT_EQ(mem.error(),
              "cannot read \"12x\" as an unsigned 64-bit number: not a decimal digit string");
  }
  {
    const testing::ScopedHostProc root(testing::fixtureRoot("no_such_tree"));
    const auto mem = probeMemory();
    ASSERT_TRUE(mem.ok());
    EXPECT_EQ(mem.value().totalBytes, 0u);
    EXPECT_EQ(mem.value().usedBytes, 0u);
  }
}

TEST(ProbeLoadAverages, FileFirstThenSysinfo) {
  {
    const testing::ScopedHostProc root(testing::fixtureRoot("example"));
    const auto loads = probeLoadAverages();
    ASSERT_TRUE(loads.ok());
    EXPECT_EQ(loads.value(), (LoadAverages{0.08, 0.03, 0.01}));
  }
  const testing::ScopedHostProc root(testing::fixtureRoot("no_such_tree"));
  const auto loads = probeLoadAverages();
  ASSERT_TRUE(loads.ok()) << loads.error();
  for (const double load : loads.value()) EXPECT_GE(load, 0);
}

}  // namespace
}  // namespace yuntai::status
