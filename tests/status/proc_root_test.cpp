/*
 * Checks clean_path on text alone, then ProcPath, which joins the cleaned HOST_PROC root and a
 * file name. HOST_PROC is process-wide state, so each test sets it before building a path and
 * scoped objects put it back.
 */
#include "status/proc_root.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace yuntai::status {
namespace {

// The returned length bounds the string, so bytes of out beyond it are not read.
std::string cleaned(std::string_view path) {
  char out[kMaxPathBytes];
  const std::size_t n = clean_path(path, out, sizeof out);
  return std::string(out, n);
}

TEST(CleanPath, ResolvesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/proc/stat", "/proc/stat"},
      {"/host/proc//stat", "/host/proc/stat"},
      {"/host/proc/./net/dev", "/host/proc/net/dev"},
      {"/host/x/../proc/stat", "/host/proc/stat"},
      {"/../proc/stat", "/proc/stat"},
      {"/proc/", "/proc"},
      {"proc/stat", "proc/stat"},
      {"./proc/stat", "proc/stat"},
      {"../proc/stat", "../proc/stat"},
      {"a/../../b", "../b"},
      {"a/..", "."},
      {"", "."},
      {"/", "/"},
      {"//", "/"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(cleaned(path), expected) << path;
}

TEST(CleanPath, RefusesWhatDoesNotFit) {
  char out[8];
  // Ten characters cannot go into 8 bytes, and the answer is 0, not a shortened path.
  EXPECT_EQ(clean_path("/proc/stat", out, sizeof out), 0u);
}

TEST(ProcPath, FollowsHostProcOnEveryBuild) {
  ::unsetenv("HOST_PROC");
  // The temporary ProcPath lives until the comparison is done, so its view is still valid there.
  EXPECT_EQ(ProcPath("stat").view(), "/proc/stat");
  {
    // Empty counts as unset and falls back to /proc. The braces end each override before the next
    // begins.
    const testing::ScopedHostProc root("");
    EXPECT_EQ(ProcPath("net/dev").view(), "/proc/net/dev");
  }
  {
    const testing::ScopedHostProc root("/host/proc/");
    EXPECT_EQ(ProcPath("stat").view(), "/host/proc/stat");
    EXPECT_STREQ(ProcPath("net/dev").c_str(), "/host/proc/net/dev");
  }
  {
    // Cleaning drops the doubled slash and the final dot but adds no leading slash, so the path
    // stays relative.
    const testing::ScopedHostProc root("host//proc/.");
    EXPECT_EQ(ProcPath("loadavg").view(), "host/proc/loadavg");
  }
}

TEST(ProcPath, TooLongRootDoesNotFit) {
  const testing::ScopedHostProc root("/" + std::string(kMaxPathBytes, 'x'));
  EXPECT_FALSE(ProcPath("stat").fits());
}

}  // namespace
}  // namespace yuntai::status
