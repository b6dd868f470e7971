#include "status/proc/kept_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "status/fixture_tree.h"
#include "status/proc/loadavg.h"
#include "status/proc/meminfo.h"
#include "status/proc/net_dev.h"
#include "status/proc/stat.h"

namespace yuntai::status {
namespace {

// One figure of each kept file's reader, or -1 when it had none.
double cpu_user_seconds() {
  const CpuReading reading = read_cpu_times();
  return reading ? reading->user : -1;
}

double first_load() {
  const auto loads = read_loadavg();
  return loads ? (*loads)[0] : -1;
}

double memory_total_bytes() {
  const auto usage = read_meminfo();
  return usage ? static_cast<double>(usage->total_bytes) : -1;
}

// A kept file, its reader, and texts of it with the figure each gives.
struct KeptCase {
  const char* file;
  KeptFile& (*kept)();
  double (*figure)();
  const char* text;
  double text_figure;
  const char* later_text;
  double later_figure;
  double example_figure;  // from the fixture tree "example"
};

const KeptCase kCases[] = {
    {"stat", detail::kept_stat_file, cpu_user_seconds, "cpu  100 0 50 800 50 0 0 0 0 0\n", 1,
     "cpu  200 0 50 800 50 0 0 0 0 0\n", 2, 1},
    {"meminfo", detail::kept_meminfo_file, memory_total_bytes, "MemTotal: 1000 kB\n", 1024000,
     "MemTotal: 2000 kB\n", 2048000, 8192000000},
    {"loadavg", detail::kept_loadavg_file, first_load, "0.08 0.03 0.01 1/123 4567\n", 0.08,
     "1.5 0.03 0.01 1/123 4567\n", 1.5, 0.08},
};

bool on_proc_file_system(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The real proc file system is where descriptors are kept; a host that mounts something
// else over these files (a container's view of them) has nothing to keep.
bool kept_on_this_host(const char* file) {
  const UniqueFd probe(::open(("/proc/" + std::string(file)).c_str(), O_RDONLY | O_CLOEXEC));
  return probe.valid() && on_proc_file_system(probe.get());
}

TEST(KeptFile, TwoReadsOfTheRealProcShareOneDescriptor) {
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.file);
    if (!kept_on_this_host(c.file)) GTEST_SKIP() << "/proc/" << c.file << " is not procfs";
    const testing::ScopedHostProc root("/proc");
    EXPECT_GE(c.figure(), 0);
    const int fd = detail::held_fd(c.kept());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(on_proc_file_system(fd));
    EXPECT_GE(c.figure(), 0);
    EXPECT_EQ(detail::held_fd(c.kept()), fd);
    // Another spelling of the same root cleans to the same path.
    const testing::ScopedHostProc same_root("/proc/./");
    EXPECT_GE(c.figure(), 0);
    EXPECT_EQ(detail::held_fd(c.kept()), fd);
  }
}

TEST(KeptFile, AnotherRootIsReadAtOnceAndItsFilesAreNotKept) {
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.file);
    if (!kept_on_this_host(c.file)) GTEST_SKIP() << "/proc/" << c.file << " is not procfs";
    {
      const testing::ScopedHostProc root("/proc");
      EXPECT_GE(c.figure(), 0);
      EXPECT_GE(detail::held_fd(c.kept()), 0);
    }
    {
      const testing::ScopedHostProc root(testing::fixture_root("example"));
      EXPECT_EQ(c.figure(), c.example_figure);
      EXPECT_EQ(detail::held_fd(c.kept()), -1);
      EXPECT_EQ(c.figure(), c.example_figure);
      EXPECT_EQ(detail::held_fd(c.kept()), -1);
    }
    const testing::ScopedHostProc root("/proc");
    EXPECT_GE(c.figure(), 0);
    EXPECT_GE(detail::held_fd(c.kept()), 0);
  }
}

// A file outside the proc file system may be rewritten at any time, and is opened for
// every read.
TEST(KeptFile, AFileOfAnotherFileSystemIsReadAfreshEachTime) {
  const testing::GeneratedTree tree("kept");
  const testing::ScopedHostProc root(tree.root());
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.file);
    tree.write(c.file, c.text);
    EXPECT_EQ(c.figure(), c.text_figure);
    EXPECT_EQ(detail::held_fd(c.kept()), -1);
    tree.write(c.file, c.later_text);
    EXPECT_EQ(c.figure(), c.later_figure);
    EXPECT_EQ(detail::held_fd(c.kept()), -1);
  }
}

// Descriptors whose every read fails: a directory (EISDIR), and a pipe (no pread).
UniqueFd directory_fd() { return UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

UniqueFd pipe_fd() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return UniqueFd();
  ::close(ends[1]);
  return UniqueFd(ends[0]);
}

TEST(KeptFile, AKeptDescriptorGoneBadIsReplacedByAFreshOpenAtOnce) {
  const struct {
    const char* what;
    UniqueFd (*make)();
  } bad_descriptors[] = {{"a directory", directory_fd}, {"a pipe", pipe_fd}};
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.file);
    if (!kept_on_this_host(c.file)) GTEST_SKIP() << "/proc/" << c.file << " is not procfs";
    const testing::ScopedHostProc root("/proc");
    for (const auto& bad : bad_descriptors) {
      SCOPED_TRACE(bad.what);
      EXPECT_GE(c.figure(), 0);
      UniqueFd replacement = bad.make();
      ASSERT_TRUE(replacement.valid());
      ASSERT_TRUE(detail::replace_held_fd(c.kept(), std::move(replacement)));

      // The sampling keeps its figures, and what is kept now is the file itself.
      EXPECT_GE(c.figure(), 0);
      const int fd = detail::held_fd(c.kept());
      ASSERT_GE(fd, 0);
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_TRUE(on_proc_file_system(fd));
      EXPECT_GE(c.figure(), 0);
      EXPECT_EQ(detail::held_fd(c.kept()), fd);
    }
  }
}

TEST(KeptFile, NothingToReplaceWhenNothingIsKept) {
  const testing::ScopedHostProc root(testing::fixture_root("example"));
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.file);
    static_cast<void>(c.figure());
    EXPECT_FALSE(detail::replace_held_fd(c.kept(), directory_fd()));
    EXPECT_EQ(detail::held_fd(c.kept()), -1);
  }
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Three descriptors at most stay open, however many samplings; net/dev's is closed
// after each.
TEST(KeptFile, SamplingsKeepAtMostThreeDescriptors) {
  const testing::ScopedHostProc root("/proc");
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 5; ++i) {
    for (const KeptCase& c : kCases) static_cast<void>(c.figure());
    static_cast<void>(read_net_dev());
  }
  EXPECT_LE(open_descriptors(), before + 3);
}

}  // namespace
}  // namespace yuntai::status
