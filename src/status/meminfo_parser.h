#pragma once
// The kernel's meminfo file: "Key:   value kB" lines.

#include <cstdint>
#include <optional>
#include <string_view>

#include "status/result.h"
#include "status/usage_bytes.h"

namespace yuntai::status {

// The meminfo figures that used memory is computed from, in bytes.
struct MeminfoFigures {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_free = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::uint64_t s_reclaimable = 0;
};

// Takes meminfo lines one at a time and keeps the figures that used memory needs.
// The values of all well-known keys are parsed, so a broken one fails the probe even
// when it does not enter the figures.
class MeminfoParser {
 public:
  // One line, line feed stripped. Returns the parse failure of a known key's value.
  std::optional<Failure> add_line(std::string_view line);

  // total = MemTotal; used = MemTotal - MemFree - Buffers - (Cached + SReclaimable),
  // never below 0. Keys that were not seen count as 0.
  UsageBytes usage() const;

 private:
  MeminfoFigures figures_;
};

// The complete lines of a meminfo text (text after the last line feed is dropped).
Result<UsageBytes> parse_meminfo(std::string_view text);

}  // namespace yuntai::status
