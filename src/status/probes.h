#pragma once
// The host probes that GetStatus runs after the CPU probe (see cpu_percent.h). Each
// yields its value or the text of its failure; none prints anything.

#include <cstdint>

#include "status/loadavg_parser.h"
#include "status/result.h"
#include "status/usage_bytes.h"

namespace yuntai::status {

// Seconds since boot, from sysinfo(2).
Result<std::uint64_t> probeUptime();

// Used and total memory from <proc root>/meminfo; an unreadable file gives 0 and 0.
Result<UsageBytes> probeMemory();

// Used and total swap from sysinfo(2).
Result<UsageBytes> probeSwap();

// Used and total bytes of the file system holding `path`, from statfs(2).
Result<UsageBytes> probeDiskUsage(const char* path);

// The 1-, 5- and 15-minute load averages from <proc root>/loadavg, or from
// sysinfo(2) when the file cannot be read or parsed.
Result<LoadAverages> probeLoadAverages();

// The arithmetic of the swap and disk probes, apart from the system calls.
UsageBytes swapUsage(std::uint64_t totalUnits, std::uint64_t freeUnits, std::uint64_t unitBytes);
UsageBytes diskUsage(std::uint64_t blocks, std::uint64_t freeBlocks, std::uint64_t blockBytes,
                     std::uint64_t inodes, std::uint64_t freeInodes);

}  // namespace yuntai::status
