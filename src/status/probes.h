#pragma once
// The host probes that GetStatus runs after the CPU probe (see cpu_percent.h). Each
// yields its value or the text of its failure; none prints anything.

#include <cstdint>

#include "status/loadavg_parser.h"
#include "status/result.h"
#include "status/usage_bytes.h"

namespace yuntai::status {

// Seconds since boot, from sysinfo(2).
Result<std::uint64_t> probe_uptime();

// Used and total memory from <proc root>/meminfo; an unreadable file gives 0 and 0.
Result<UsageBytes> probe_memory();

// Used and total swap from sysinfo(2).
Result<UsageBytes> probe_swap();

// Used and total bytes of the file system holding `path`, from statfs(2).
Result<UsageBytes> probe_disk_usage(const char* path);

// The 1-, 5- and 15-minute load averages from <proc root>/loadavg, or from
// sysinfo(2) when the file cannot be read or parsed.
Result<LoadAverages> probe_load_averages();

// The arithmetic of the swap and disk probes, apart from the system calls.
UsageBytes swap_usage(std::uint64_t total_units, std::uint64_t free_units,
                      std::uint64_t unit_bytes);
UsageBytes disk_usage(std::uint64_t blocks, std::uint64_t free_blocks, std::uint64_t block_bytes,
                      std::uint64_t inodes, std::uint64_t free_inodes);

}  // namespace yuntai::status
