#include "status/proc/kept_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/magic.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "status/fixture_tree.h"
#include "status/private_namespace.h"
#include "status/proc/loadavg.h"
#include "status/proc/meminfo.h"
#include "status/proc/net_dev.h"
#include "status/proc/stat.h"

namespace yuntai::status {
namespace {

using testing::ChildOutcome;
using testing::errno_text;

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

double received_bytes() {
  const auto counters = read_net_dev();
  return counters ? static_cast<double>(counters->recv_bytes) : -1;
}

const std::string kNetDevHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n";

// A kept file, its reader, and texts of it with the figure each gives.
struct KeptCase {
  const char* file;
  KeptFile& (*kept)();
  double (*figure)();
  // Texts whose figures no real host shows.
  std::string text;
  double text_figure;
  std::string later_text;
  double later_figure;
  double example_figure;  // from the fixture tree "example"
};

const KeptCase kCases[] = {
    {"stat", detail::kept_stat_file, cpu_user_seconds, "cpu  100 0 50 800 50 0 0 0 0 0\n", 1,
     "cpu  200 0 50 800 50 0 0 0 0 0\n", 2, 1},
    {"meminfo", detail::kept_meminfo_file, memory_total_bytes, "MemTotal: 1000 kB\n", 1024000,
     "MemTotal: 2000 kB\n", 2048000, 8192000000},
    {"loadavg", detail::kept_loadavg_file, first_load, "4321.5 0.03 0.01 1/123 4567\n", 4321.5,
     "5432.5 0.03 0.01 1/123 4567\n", 5432.5, 0.08},
    {"net/dev", detail::kept_net_dev_file, received_bytes,
     kNetDevHeader + "lo: 7 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n", 7,
     kNetDevHeader + "lo: 70 0 0 0 0 0 0 0 90 0 0 0 0 0 0 0\n", 70, 6100},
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

// Five descriptors at most stay open, however many samplings: the four files and the
// watch on the mount table.
TEST(KeptFile, SamplingsKeepAtMostFiveDescriptors) {
  const testing::ScopedHostProc root("/proc");
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 5; ++i) {
    check_kept_files();
    for (const KeptCase& c : kCases) static_cast<void>(c.figure());
  }
  EXPECT_LE(open_descriptors(), before + 5);
}

// Samplings never overlap in the agent, but the kept files and the watch on the mount
// table stay whole when they do (the thread sanitizer build checks the locking).
TEST(KeptFile, SamplingsOnSeveralThreadsAtOnceReadEveryFile) {
  const testing::ScopedHostProc root("/proc");
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failed] {
      for (int i = 0; i < 100; ++i) {
        check_kept_files();
        for (const KeptCase& c : kCases)
          if (c.figure() < 0) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
}

// Sends `datagrams` of 1000 bytes to itself over loopback; false when it cannot.
bool loopback_traffic(int datagrams) {
  const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* const any = reinterpret_cast<sockaddr*>(&address);
  if (!socket.valid() || ::bind(socket.get(), any, length) != 0 ||
      ::getsockname(socket.get(), any, &length) != 0)
    return false;
  char payload[1000] = {};
  for (int i = 0; i < datagrams; ++i) {
    if (::sendto(socket.get(), payload, sizeof payload, 0, any, length) != sizeof payload)
      return false;
    if (::recv(socket.get(), payload, sizeof payload, 0) != sizeof payload) return false;
  }
  return true;
}

// A kept net/dev descriptor reads the live counters: traffic between two readings shows.
TEST(KeptFile, KeptNetDevFollowsTheCounters) {
  if (!kept_on_this_host("net/dev")) GTEST_SKIP() << "/proc/net/dev is not procfs";
  const testing::ScopedHostProc root("/proc");
  const auto first = read_net_dev();
  ASSERT_TRUE(first.ok()) << first.error().text;
  const int fd = detail::held_fd(detail::kept_net_dev_file());
  ASSERT_GE(fd, 0);
  constexpr int kDatagrams = 100;
  ASSERT_TRUE(loopback_traffic(kDatagrams));
  const auto second = read_net_dev();
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(detail::held_fd(detail::kept_net_dev_file()), fd);
  // Other traffic may add to it, but not take away.
  EXPECT_GE(second->recv_bytes - first->recv_bytes, std::uint64_t{kDatagrams} * 1000);
  EXPECT_GE(second->sent_bytes - first->sent_bytes, std::uint64_t{kDatagrams} * 1000);
}

// One Ethernet frame of `bytes` bytes sent out of interface `index` (to no one: a type
// of frame for local experiments); false when it cannot be.
bool send_frame(unsigned index, std::size_t bytes) {
  const UniqueFd socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(index);
  to.sll_halen = ETH_ALEN;
  std::memset(to.sll_addr, 0xff, ETH_ALEN);
  std::string frame(bytes, '\0');
  std::memset(frame.data(), 0xff, ETH_ALEN);  // to everyone, from 00:00:00:00:00:00
  frame[12] = static_cast<char>(0x88);        // EtherType 0x88b5, local experiments
  frame[13] = static_cast<char>(0xb5);
  return socket.valid() &&
         ::sendto(socket.get(), frame.data(), frame.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(bytes);
}

// With sixty interfaces the kernel's reads of net/dev come back short long before its
// end; a kept descriptor is read on past them, so traffic on the last interface shows.
void many_interfaces_body(ChildOutcome& out) {
  constexpr int kPairs = 30;
  const std::string last = std::to_string(kPairs - 1);
  const std::string make = "for i in $(seq 0 " + last +
                           "); do ip link add yt$i type veth peer name yp$i || exit 1; done; "
                           "ip link set yp" +
                           last + " up && ip link set yt" + last + " up 2>/dev/null";
  if (std::system(("(" + make + ") 2>/dev/null").c_str()) != 0)
    return out.skip("cannot make veth interfaces with ip(8)");
  const unsigned index = ::if_nametoindex(("yt" + last).c_str());
  const testing::ScopedHostProc root("/proc");
  const auto before = read_net_dev();  // opened, read to its end with read(2), and kept
  out.expect(before.ok(), "read net/dev");
  out.expect(detail::held_fd(detail::kept_net_dev_file()) >= 0, "net/dev kept");
  constexpr std::size_t kFrameBytes = 1000;
  out.expect(send_frame(index, kFrameBytes), errno_text("send a frame"));
  const auto after = read_net_dev();  // read again through the kept descriptor
  out.expect(after.ok(), "read net/dev again");
  if (!before || !after) return;
  out.expect(after->sent_bytes >= before->sent_bytes + kFrameBytes,
             "the last interface's frame counted: sent " + std::to_string(before->sent_bytes) +
                 ", then " + std::to_string(after->sent_bytes));
}

TEST(KeptFile, KeptNetDevIsReadPastItsShortReads) {
  RUN_IN_PRIVATE_NAMESPACE(CLONE_NEWNET, many_interfaces_body);
}

// ---- Mount changes, in a mount namespace of the test's own ---------------------------

// A descriptor of a regular file holding the case's text, which a kept proc file can be
// made to hold: its figures then tell whether the kept descriptor was read.
UniqueFd decoy(const testing::GeneratedTree& tree, const KeptCase& c) {
  const std::string name = std::string("decoy/") + c.file;
  tree.write(name, c.text);
  return UniqueFd(::open((tree.root() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

// Any change of the mount table, even one far from the proc root, lets every kept
// descriptor go at the next sampling.
void any_mount_change_body(ChildOutcome& out) {
  const testing::ScopedHostProc root("/proc");
  const testing::GeneratedTree tree("kept-decoys");
  const testing::GeneratedTree elsewhere("kept-elsewhere");
  for (const KeptCase& c : kCases) {
    if (!kept_on_this_host(c.file))
      return out.skip("/proc/" + std::string(c.file) + " is not procfs");
    check_kept_files();
    static_cast<void>(c.figure());
    out.expect(detail::replace_held_fd(c.kept(), decoy(tree, c)), std::string(c.file) + " kept");
    // No change yet: what is kept is read.
    check_kept_files();
    out.expect(c.figure() == c.text_figure, std::string(c.file) + " read the kept descriptor");
  }
  if (::mount("none", elsewhere.root().c_str(), "tmpfs", 0, nullptr) != 0)
    return out.skip(errno_text("mount tmpfs"));
  check_kept_files();
  for (const KeptCase& c : kCases) {
    out.expect(c.figure() != c.text_figure, std::string(c.file) + " opened afresh");
    const int fd = detail::held_fd(c.kept());
    out.expect(fd >= 0 && on_proc_file_system(fd), std::string(c.file) + " kept again");
  }
  out.expect(::umount2(elsewhere.root().c_str(), MNT_DETACH) == 0, errno_text("umount"));
}

TEST(KeptFileMounts, AnyMountChangeLetsEveryKeptDescriptorGo) {
  RUN_IN_PRIVATE_NAMESPACE(CLONE_NEWNS, any_mount_change_body);
}

// A file mounted over a kept one, as tools that give a container its own meminfo do, is
// read from the next sampling on, and the kernel's file again once it is unmounted.
void file_mounted_over_body(ChildOutcome& out) {
  if (!kept_on_this_host("meminfo")) return out.skip("/proc/meminfo is not procfs");
  const testing::ScopedHostProc root("/proc");
  const testing::GeneratedTree tree("kept-over");
  tree.write("meminfo", "MemTotal: 1000 kB\n");
  check_kept_files();
  const double real = memory_total_bytes();
  out.expect(detail::held_fd(detail::kept_meminfo_file()) >= 0, "kept before");
  if (::mount((tree.root() + "/meminfo").c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0)
    return out.skip(errno_text("mount --bind over /proc/meminfo"));
  for (int sampling = 0; sampling < 2; ++sampling) {
    check_kept_files();
    out.expect(memory_total_bytes() == 1024000, "the mounted file read");
    out.expect(detail::held_fd(detail::kept_meminfo_file()) == -1, "the mounted file not kept");
  }
  out.expect(::umount2("/proc/meminfo", MNT_DETACH) == 0, errno_text("umount /proc/meminfo"));
  check_kept_files();
  out.expect(memory_total_bytes() == real, "the kernel's file read again");
  out.expect(detail::held_fd(detail::kept_meminfo_file()) >= 0, "and kept again");
}

TEST(KeptFileMounts, AFileMountedOverAKeptOneIsReadAtTheNextSampling) {
  RUN_IN_PRIVATE_NAMESPACE(CLONE_NEWNS, file_mounted_over_body);
}

// The proc root unmounted lazily (umount -l): no file is read from the detached proc any
// longer, so every reading fails alike, none from the old source; then another tree
// mounted there is read.
void root_unmounted_body(ChildOutcome& out) {
  const testing::GeneratedTree root_dir("kept-root");
  const std::string root = root_dir.root();
  const testing::ScopedHostProc host_proc(root);
  if (::mount("proc", root.c_str(), "proc", 0, nullptr) != 0 &&
      ::mount("/proc", root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return out.skip(errno_text("mount proc"));
  check_kept_files();
  for (const KeptCase& c : kCases) {
    out.expect(c.figure() >= 0, std::string(c.file) + " read");
    out.expect(detail::held_fd(c.kept()) >= 0, std::string(c.file) + " kept");
  }
  if (::umount2(root.c_str(), MNT_DETACH) != 0) return out.expect(false, errno_text("umount -l"));
  check_kept_files();
  out.expect(!read_cpu_times(), "no CPU reading");
  out.expect(!read_loadavg(), "no load averages");
  const auto memory = read_meminfo();
  out.expect(memory && memory->total_bytes == 0, "no memory figures");
  const auto net = read_net_dev();
  out.expect(!net && net.error().text == "open " + root + "/net/dev: no such file or directory",
             "net/dev open error: " + (net ? std::string("none") : net.error().text));
  for (const KeptCase& c : kCases)
    out.expect(detail::held_fd(c.kept()) == -1, std::string(c.file) + " let go");

  // Replaced by another file system: its files are read.
  if (::mount("none", root.c_str(), "tmpfs", 0, nullptr) != 0)
    return out.skip(errno_text("mount tmpfs"));
  for (const KeptCase& c : kCases) root_dir.write(c.file, c.text);
  check_kept_files();
  for (const KeptCase& c : kCases)
    out.expect(c.figure() == c.text_figure, std::string(c.file) + " of the new tree");
  out.expect(::umount2(root.c_str(), MNT_DETACH) == 0, errno_text("umount tmpfs"));
}

TEST(KeptFileMounts, TheProcRootUnmountedLazilyIsReadNoLonger) {
  RUN_IN_PRIVATE_NAMESPACE(CLONE_NEWNS, root_unmounted_body);
}

}  // namespace
}  // namespace yuntai::status
