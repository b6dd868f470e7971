/*
 * Checks how a proc file's path is formed: the root from HOST_PROC, or /proc by default, is joined
 * with a file name and cleaned as text. The cleaner is tested alone first, then through the path
 * type that reads the environment. Paths too long for the fixed buffer must be reported, not cut.
 */
#include "status/proc/root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "status/fixture_tree.h"

namespace yuntai::status {
namespace {

// The string is built from the returned length, so this does not depend on a terminator in the
// buffer.
std::string cleaned(std::string_view path) {
  char out[kMaxPathBytes];
  const std::size_t n = detail::clean_path(path, out, sizeof out);
  return std::string(out, n);
}

TEST(CleanPath, ResolvesLexically) {
  // A ".." above "/" is dropped, but one that climbs out of a relative path stays: in "a/../../b"
  // the first cancels "a" and the second remains, giving "../b".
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
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cleaned(path), expected);
  }
}

TEST(CleanPath, RefusesWhatDoesNotFit) {
  char out[8];
  // Zero can stand for failure because even an empty path cleans to ".", which has length 1.
  EXPECT_EQ(detail::clean_path("/proc/stat", out, sizeof out), 0u);
}

TEST(ProcPath, WithoutHostProcTheRootIsProc) {
  ::unsetenv("HOST_PROC");
  EXPECT_EQ(ProcPath("stat").view(), "/proc/stat");
}

TEST(ProcPath, FollowsHostProcOnEveryBuild) {
  struct Case {
    const char* root;
    const char* file;
    const char* path;
  };
  const Case cases[] = {
      {"", "net/dev", "/proc/net/dev"},  // empty is as if unset
      {"/host/proc/", "stat", "/host/proc/stat"},
      {"/host/proc/", "net/dev", "/host/proc/net/dev"},
      {"host//proc/.", "loadavg", "host/proc/loadavg"},  // a relative root stays relative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.file);
    const testing::ScopedHostProc root(c.root);
    const ProcPath path(c.file);
    EXPECT_EQ(path.view(), c.path);
    EXPECT_STREQ(path.c_str(), c.path);
  }
}

TEST(ProcPath, TooLongRootDoesNotFit) {
  // The root alone exceeds the buffer, before "/stat" is added.
  const testing::ScopedHostProc root("/" + std::string(kMaxPathBytes, 'x'));
  const ProcPath path("stat");
  EXPECT_FALSE(path.fits());
  const auto file = path.open();
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text, "file name too long");
}

}  // namespace
}  // namespace yuntai::status
