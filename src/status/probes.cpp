#include "status/probes.h"

#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <cerrno>

#include "common/system_error_text.h"
#include "status/line_feed.h"
#include "status/meminfo_parser.h"
#include "status/proc_file.h"
#include "status/proc_root.h"

namespace yuntai::status {

namespace {

Failure system_failure(int errnum) { return Failure{system_error_text(errnum)}; }

std::optional<LoadAverages> read_loadavg_file() {
  const ProcPath path("loadavg");
  const ProcFile file(path.c_str());
  if (!file.is_open()) return std::nullopt;
  char text[512];  // the file holds one short line
  const std::size_t length = read_all(file.fd(), text, sizeof text);
  return parse_loadavg({text, length});
}

}  // namespace

Result<std::uint64_t> probe_uptime() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return system_failure(errno);
  return static_cast<std::uint64_t>(info.uptime);
}

Result<UsageBytes> probe_memory() {
  const ProcPath path("meminfo");
  const ProcFile file(path.c_str());
  if (!file.is_open()) return UsageBytes{};
  LineReader lines(file.fd());
  MeminfoParser parser;
  if (auto failure = feed_lines(lines, parser)) return std::move(*failure);
  return parser.usage();
}

Result<UsageBytes> probe_swap() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return system_failure(errno);
  return swap_usage(info.totalswap, info.freeswap, info.mem_unit);
}

Result<UsageBytes> probe_disk_usage(const char* path) {
  struct statfs fs {};
  if (::statfs(path, &fs) != 0) return system_failure(errno);
  return disk_usage(fs.f_blocks, fs.f_bfree, static_cast<std::uint64_t>(fs.f_bsize), fs.f_files,
                    fs.f_ffree);
}

Result<LoadAverages> probe_load_averages() {
  if (const auto from_file = read_loadavg_file()) return *from_file;
  // The file's own trouble is not reported: sysinfo(2) still has the figures.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return system_failure(errno);
  return loads_from_fixed_point(info.loads);
}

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
  return {saturating_sub(blocks, free_blocks) * block_bytes, total};
}

}  // namespace yuntai::status
