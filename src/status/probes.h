#pragma once
// The host probes that GetStatus runs besides the CPU figure (cpu_percent.h), the
// memory figure (proc/meminfo.h) and the network step (net_step.h): the system calls,
// and the load averages with their fallback. Each yields its value or the text of its
// failure; none prints anything.

#include <cstdint>

#include "common/result.h"
#include "status/proc/loadavg.h"
#include "status/proc/usage_bytes.h"

namespace yuntai::status {

// Seconds since boot, from sysinfo(2).
Result<std::uint64_t> probe_uptime();

// Used and total swap from sysinfo(2).
Result<UsageBytes> probe_swap();

// Used and total bytes of the file system holding `path`, from statfs(2).
Result<UsageBytes> probe_disk_usage(const char* path);

// Used and total bytes of the host's root file system: of HOST_ROOT when set and not
// empty (the host's "/" mounted there, as in a container), else of "/". HOST_ROOT is
// read afresh on every call, and nothing else names the root file system.
Result<UsageBytes> probe_root_disk_usage();

// The 1-, 5- and 15-minute load averages from <proc root>/loadavg, or from
// sysinfo(2) when the file cannot be read or parsed.
Result<LoadAverages> probe_load_averages();

// Details for tests follow; not part of the interface.
namespace detail {

// The arithmetic of the swap and disk probes, apart from the system calls.
UsageBytes swap_usage(std::uint64_t total_units, std::uint64_t free_units,
                      std::uint64_t unit_bytes);
UsageBytes disk_usage(std::uint64_t blocks, std::uint64_t free_blocks, std::uint64_t block_bytes,
                      std::uint64_t inodes, std::uint64_t free_inodes);

// sysinfo(2) reports loads as fixed-point numbers with 16 fractional bits.
LoadAverages loads_from_fixed_point(const unsigned long (&raw)[3]);

}  // namespace detail
}  // namespace yuntai::status
