// Whole samplings on fixture proc trees: where each figure lands and which failure
// lines are printed. Swap, disk and uptime come from the test host itself.
#include "status/sampler.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/system_error_text.h"
#include "status/fixture_tree.h"
#include "status/probes.h"
#include "status/status_json.h"

namespace yuntai::status {
namespace {

using testing::fixture_root;
using testing::ScopedEnv;
using testing::ScopedHostProc;
using testing::StdoutCapture;

void baseline_from(const char* tree) {
  const ScopedHostProc root(fixture_root(tree));
  InitCpuBaseline();
}

struct Sampling {
  StatusPtr status;
  std::string output;  // the console lines it printed
};

// One sampling under the proc root set now.
Sampling sample_now() {
  StdoutCapture out;
  StatusPtr status = GetStatus(nullptr);
  return {std::move(status), out.text()};
}

Sampling sample_tree(const char* tree) {
  const ScopedHostProc root(fixture_root(tree));
  return sample_now();
}

TEST(GetStatus, FillsEveryFigureFromTheProcRoot) {
  baseline_from("example");
  const auto [s, output] = sample_tree("example");
  EXPECT_EQ(output, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Cpu, 0);  // no tick passed since the baseline
  EXPECT_EQ(s->Mem.Total, 8192000000u);
  EXPECT_EQ(s->Mem.Current, 3584000000u);
  EXPECT_GT(s->Disk.Total, 0u);
  EXPECT_GT(s->Uptime, 0u);
  EXPECT_EQ(s->Loads, (std::array{0.08, 0.03, 0.01}));
  EXPECT_EQ(s->NetTraffic.Recv, 6100u);
  EXPECT_EQ(s->NetTraffic.Sent, 3050u);
  EXPECT_EQ(s->NetIO.Up, 0u);
  EXPECT_EQ(s->TcpCount, 0);
  EXPECT_EQ(s->UdpCount, 0);
  EXPECT_LE(s->T, std::chrono::steady_clock::now());
}

TEST(GetStatus, NoTrafficAgainstThePreviousSnapshot) {
  baseline_from("example");
  const ScopedHostProc root(fixture_root("example"));
  const StatusPtr first = GetStatus(nullptr);
  const StatusPtr second = GetStatus(first);
  EXPECT_EQ(second->NetTraffic.Sent, first->NetTraffic.Sent);
  EXPECT_EQ(second->NetIO.Up, 0u);
  EXPECT_EQ(second->NetIO.Down, 0u);
  EXPECT_GE(second->T, first->T);
}

TEST(GetStatus, CpuAgainstTheProcessStartReading) {
  baseline_from("example");
  const auto [s, output] = sample_tree("example_later");
  EXPECT_EQ(output, "get io counters failed: open " + fixture_root("example_later") +
                        "/net/dev: no such file or directory\n");
  EXPECT_EQ(s->Cpu, 44.44444444444444);
  EXPECT_EQ(s->Mem.Total, 0u);        // no meminfo: zeros, and no line
  EXPECT_TRUE(s->Loads.has_value());  // no loadavg: sysinfo(2) gives them
  EXPECT_EQ(s->NetTraffic.Sent, 0u);
}

TEST(GetStatus, StatAppearingAndVanishingShowsAsCountMismatch) {
  baseline_from("no_such_tree");
  const Sampling appeared = sample_tree("example");
  EXPECT_EQ(appeared.output, "get cpu percent failed: received two CPU counts: 0 != 1\n");
  EXPECT_EQ(appeared.status->Cpu, 0);
  EXPECT_EQ(sample_tree("example").output, "");  // the next request reports normally

  const auto [s, output] = sample_tree("no_such_tree");
  EXPECT_EQ(output,
            "get cpu percent failed: received two CPU counts: 1 != 0\n"
            "get io counters failed: open " +
                fixture_root("no_such_tree") + "/net/dev: no such file or directory\n");
  EXPECT_EQ(s->Mem.Current, 0u);
  EXPECT_EQ(s->NetTraffic.Recv, 0u);
}

TEST(GetStatus, BadNumbersFailTheirProbesOnly) {
  baseline_from("example");
  const auto [s, output] = sample_tree("bad_numbers");
  EXPECT_EQ(output,
            "get cpu percent failed: received two CPU counts: 1 != 0\n"
            "get virtual memory failed: cannot read \"12x\" as an unsigned 64-bit number: not a "
            "decimal digit string\n"
            "get io counters failed: interface eth0 column 3: cannot read \"z\" as an unsigned "
            "64-bit number: not a decimal digit string\n");
  EXPECT_EQ(s->Mem.Total, 0u);
  EXPECT_EQ(s->NetTraffic.Recv, 0u);
  EXPECT_GT(s->Disk.Total, 0u);

  // A load the kernel never writes ("nan") is no number: the loads come from sysinfo(2)
  // as when the file cannot be read, and the document is written.
  ASSERT_TRUE(s->Loads.has_value());
  EXPECT_FALSE(std::isnan((*s->Loads)[0]));
  std::string doc;
  EXPECT_TRUE(encode_status(*s, doc).ok());
}

TEST(GetStatus, RelativeProcRoot) {
  baseline_from("example");
  ASSERT_EQ(::chdir(YUNTAI_PROC_FIXTURES), 0);
  const ScopedHostProc root("./example/../example//");
  StdoutCapture out;
  const StatusPtr s = GetStatus(nullptr);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(s->Mem.Total, 8192000000u);
}

// A proc root of symbolic links into this host's /proc, as a container's bind mounts
// or a packager's links make one: each file is opened by its path on every sampling, so
// a link pointed elsewhere between two samplings is followed by the very next one.
class LinkedProcRoot {
 public:
  explicit LinkedProcRoot(const testing::GeneratedTree& tree) : root_(tree.root()) {
    std::filesystem::create_directories(root_ / "net");
    for (const char* file : kFiles) point(file, std::filesystem::path("/proc") / file);
  }

  // Points the link `file` at `target`, replacing it in one rename as a tool would.
  void point(const char* file, const std::filesystem::path& target) const {
    const std::filesystem::path link = root_ / file;
    const std::filesystem::path fresh = link.string() + ".new";
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
  }

  static constexpr const char* kFiles[] = {"stat", "meminfo", "loadavg", "net/dev"};

 private:
  std::filesystem::path root_;
};

TEST(GetStatus, FollowsALinkOfTheProcRootRepointedBetweenSamplings) {
  const testing::GeneratedTree tree("linked-root");
  const LinkedProcRoot links(tree);
  const ScopedHostProc root(tree.root());
  InitCpuBaseline();
  const Sampling host = sample_now();
  ASSERT_EQ(host.output, "");
  ASSERT_NE(host.status->Mem.Total, 8192000000u);  // the host's, not the fixture's

  // Each file in turn now leads to the fixture (stat to nothing), the others still to
  // the host's.
  const std::string fixture = fixture_root("example");
  links.point("meminfo", fixture + "/meminfo");
  EXPECT_EQ(sample_now().status->Mem.Total, 8192000000u);
  links.point("loadavg", fixture + "/loadavg");
  EXPECT_EQ(sample_now().status->Loads, (std::array{0.08, 0.03, 0.01}));
  links.point("net/dev", fixture + "/net/dev");
  EXPECT_EQ(sample_now().status->NetTraffic.Recv, 6100u);
  links.point("stat", tree.root() + "/no-such-file");
  EXPECT_EQ(sample_now().output, "get cpu percent failed: received two CPU counts: 1 != 0\n");
}

// A tmpfs of `mib` MiB holding one file of `used_mib` MiB, mounted on a fresh directory
// in a mount namespace of this process's own, so no other process sees it. Mounting
// needs CAP_SYS_ADMIN; without it `path()` is empty and `why_not()` says what failed.
class PrivateTmpfs {
 public:
  PrivateTmpfs(std::uint64_t mib, std::uint64_t used_mib)
      : dir_(std::filesystem::temp_directory_path() /
             ("yuntai-host-root-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    why_not_ = mount_tmpfs(mib);
    if (!why_not_.empty()) return;
    mounted_ = true;
    const std::string filler(used_mib << 20, 'x');
    std::ofstream(dir_ / "filler", std::ios::binary)
        .write(filler.data(), static_cast<std::streamsize>(filler.size()));
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(dir_);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  std::string path() const { return mounted_ ? dir_.string() : std::string(); }
  const std::string& why_not() const { return why_not_; }

 private:
  // The failed step and its error, or empty once the tmpfs is mounted.
  std::string mount_tmpfs(std::uint64_t mib) const {
    const auto failed = [](const char* step) {
      return std::string(step) + ": " + system_error_text(errno);
    };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return failed("mount --make-rprivate /");
    const std::string size = "size=" + std::to_string(mib << 20);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
      return failed("mount tmpfs");
    return {};
  }

  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

TEST(GetStatus, DiskFigureOfHostRoot) {
  const PrivateTmpfs tmpfs(24, 3);
  const std::uint64_t root_total = bytes_to_mib(probe_disk_usage("/").value().total_bytes);
  struct Case {
    const char* name;
    std::optional<std::string> host_root;  // none: unset
    std::string output;
    std::optional<Usage> disk;  // none: the total of "/", whose used part may move
    bool needs_tmpfs = false;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "", std::nullopt},
      {"empty", "", "", std::nullopt},
      {"tmpfs", tmpfs.path(), "", Usage{3, 24}, true},
      {"missing", "/no/such/directory", "get dist usage failed: no such file or directory\n",
       Usage{0, 0}},
  };
  baseline_from("example");
  for (const Case& c : cases) {
    if (c.needs_tmpfs && tmpfs.path().empty()) continue;
    SCOPED_TRACE(c.name);
    const ScopedEnv env("HOST_ROOT", c.host_root);
    const auto [s, output] = sample_tree("example");
    EXPECT_EQ(output, c.output);
    if (c.disk) {
      EXPECT_EQ(s->Disk.Current, c.disk->Current);
      EXPECT_EQ(s->Disk.Total, c.disk->Total);
    } else {
      EXPECT_EQ(s->Disk.Total, root_total);
    }
  }
  if (tmpfs.path().empty()) GTEST_SKIP() << "no tmpfs of a known size: " << tmpfs.why_not();
}

}  // namespace
}  // namespace yuntai::status
