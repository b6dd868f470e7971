/*
 * Asks the system for uptime, swap, disk usage and load averages. Each probe makes its call, turns
 * a failure into the errno text, and otherwise passes the raw figures to plain arithmetic that can
 * be run without the system. Load averages come from the proc file first, with sysinfo as the
 * fallback.
 */
#include "status/probes.h"

#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <cerrno>
#include <cstdlib>

#include "common/system_error_text.h"

namespace yuntai::status {

namespace {

constexpr double kFixedPointScale = 1.0 / 65536;  // 2^-16
constexpr const char* kDefaultRootFileSystem = "/";

const char* root_file_system() {
  const char* env = std::getenv("HOST_ROOT");
  // An empty HOST_ROOT counts as unset, since statfs fails on an empty path.
  if (env == nullptr || *env == '\0') return kDefaultRootFileSystem;
  return env;
}

Error errno_error(int errnum) { return Error{system_error_text(errnum)}; }

}  // namespace

namespace detail {

// Counts are in units of unit_bytes: 1000 total and 250 free units of 4096 give 3072000 used of
// 4096000 bytes.
UsageBytes swap_usage(std::uint64_t total_units, std::uint64_t free_units,
                      std::uint64_t unit_bytes) {
  const std::uint64_t total = total_units * unit_bytes;
  return {saturating_sub(total, free_units * unit_bytes), total};
}

UsageBytes disk_usage(std::uint64_t blocks, std::uint64_t free_blocks, std::uint64_t block_bytes,
                      std::uint64_t inodes, std::uint64_t free_inodes) {
  const std::uint64_t total = blocks * block_bytes;
  // More free inodes than inodes means the figures cannot be trusted for usage.
  if (inodes < free_inodes) return {0, total};
  // 1000 blocks with 400 free, at 4096 bytes each, give 600 * 4096 = 2457600 bytes used.
  return {saturating_sub(blocks, free_blocks) * block_bytes, total};
}

LoadAverages loads_from_fixed_point(const unsigned long (&raw)[3]) {
  return {static_cast<double>(raw[0]) * kFixedPointScale,
          static_cast<double>(raw[1]) * kFixedPointScale,
          static_cast<double>(raw[2]) * kFixedPointScale};
}

}  // namespace detail

Result<std::uint64_t> probe_uptime() {
  struct sysinfo info {};
  // errno is read straight after the failed call, before another call can overwrite it.
  if (::sysinfo(&info) != 0) return errno_error(errno);
  return static_cast<std::uint64_t>(info.uptime);
}

Result<UsageBytes> probe_swap() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return errno_error(errno);
  return detail::swap_usage(info.totalswap, info.freeswap, info.mem_unit);
}

Result<UsageBytes> probe_disk_usage(const char* path) {
  struct statfs fs {};
  if (::statfs(path, &fs) != 0) return errno_error(errno);
  // f_bfree includes blocks reserved for privileged users, so free reserved space does not count
  // as used.
  return detail::disk_usage(fs.f_blocks, fs.f_bfree, static_cast<std::uint64_t>(fs.f_bsize),
                            fs.f_files, fs.f_ffree);
}

Result<UsageBytes> probe_root_disk_usage() { return probe_disk_usage(root_file_system()); }

Result<LoadAverages> probe_load_averages() {
  if (const auto from_file = read_loadavg()) return *from_file;
  // The file's own trouble is not reported: sysinfo(2) still has the figures.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return errno_error(errno);
  // The kernel's loads are integers scaled by 65536, unlike the file's decimal text, so they need
  // converting to match.
  return detail::loads_from_fixed_point(info.loads);
}

}  // namespace yuntai::status
