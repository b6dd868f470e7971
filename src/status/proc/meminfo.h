#pragma once
// The kernel's meminfo file: "Key:   value kB" lines.

#include <string_view>

#include "common/result.h"
#include "status/proc/usage_bytes.h"

namespace yuntai::status {

// Used and total memory from <proc root>/meminfo, read whole. A file that cannot be
// opened has no lines: 0 and 0, and no failure; one that cannot be read to its end
// fails.
Result<UsageBytes> read_meminfo();

// The complete lines of a meminfo text (text after the last line feed is dropped).
// total = MemTotal; used = MemTotal - MemFree - Buffers - (Cached + SReclaimable),
// never below 0; keys that are missing count as 0. The values of all well-known keys
// are parsed, so a broken one fails even when it does not enter the figures.
Result<UsageBytes> parse_meminfo(std::string_view text);
}  // namespace yuntai::status
