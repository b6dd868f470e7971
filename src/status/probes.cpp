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

Failure systemFailure(int errnum) { return Failure{system_error_text(errnum)}; }

std::optional<LoadAverages> readLoadavgFile() {
  const ProcPath path("loadavg");
  const ProcFile file(path.c_str());
  if (!file.isOpen()) return std::nullopt;
  char text[512];  // the file holds one short line
  const std::size_t length = readAll(file.fd(), text, sizeof text);
  return parseLoadavg({text, length});
}

}  // namespace

Result<std::uint64_t> probeUptime() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return systemFailure(errno);
  return static_cast<std::uint64_t>(info.uptime);
}

Result<UsageBytes> probeMemory() {
  const ProcPath path("meminfo");
  const ProcFile file(path.c_str());
  if (!file.isOpen()) return UsageBytes{};
  LineReader lines(file.fd());
  MeminfoParser parser;
  if (auto failure = feedLines(lines, parser)) return std::move(*failure);
  return parser.usage();
}

Result<UsageBytes> probeSwap() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return systemFailure(errno);
  return swapUsage(info.totalswap, info.freeswap, info.mem_unit);
}

Result<UsageBytes> probeDiskUsage(const char* path) {
  struct statfs fs {};
  if (::statfs(path, &fs) != 0) return systemFailure(errno);
  return diskUsage(fs.f_blocks, fs.f_bfree, static_cast<std::uint64_t>(fs.f_bsize), fs.f_files,
                   fs.f_ffree);
}

Result<LoadAverages> probeLoadAverages() {
  if (const auto fromFile = readLoadavgFile()) return *fromFile;
  // The file's own trouble is not reported: sysinfo(2) still has the figures.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return systemFailure(errno);
  return loadsFromFixedPoint(info.loads);
}

UsageBytes swapUsage(std::uint64_t totalUnits, std::uint64_t freeUnits, std::uint64_t unitBytes) {
  const std::uint64_t total = totalUnits * unitBytes;
  return {saturatingSub(total, freeUnits * unitBytes), total};
}

UsageBytes diskUsage(std::uint64_t blocks, std::uint64_t freeBlocks, std::uint64_t blockBytes,
                     std::uint64_t inodes, std::uint64_t freeInodes) {
  const std::uint64_t total = blocks * blockBytes;
  // More free inodes than inodes means the figures cannot be trusted for usage.
  if (inodes < freeInodes) return {0, total};
  return {saturatingSub(blocks, freeBlocks) * blockBytes, total};
}

}  // namespace yuntai::status
