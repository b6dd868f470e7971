#include "status/proc/meminfo.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {

namespace {

constexpr std::uint64_t kBytesPerKib = 1024;

// The meminfo figures that used memory is computed from, in bytes.
struct MeminfoFigures {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_free = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::uint64_t s_reclaimable = 0;
};

// The well-known keys, each with the figure it feeds, if any.
struct KnownKey {
  std::string_view name;
  std::uint64_t MeminfoFigures::*figure;
};

constexpr KnownKey kKnownKeys[] = {
    {"MemTotal", &MeminfoFigures::mem_total},
    {"MemFree", &MeminfoFigures::mem_free},
    {"MemAvailable", nullptr},
    {"Buffers", &MeminfoFigures::buffers},
    {"Cached", &MeminfoFigures::cached},
    {"Active", nullptr},
    {"Inactive", nullptr},
    {"Active(anon)", nullptr},
    {"Inactive(anon)", nullptr},
    {"Active(file)", nullptr},
    {"Inactive(file)", nullptr},
    {"Unevictable", nullptr},
    {"Writeback", nullptr},
    {"WritebackTmp", nullptr},
    {"Dirty", nullptr},
    {"Shmem", nullptr},
    {"Slab", nullptr},
    {"SReclaimable", &MeminfoFigures::s_reclaimable},
    {"SUnreclaim", nullptr},
    {"PageTables", nullptr},
    {"SwapCached", nullptr},
    {"CommitLimit", nullptr},
    {"Committed_AS", nullptr},
    {"HighTotal", nullptr},
    {"HighFree", nullptr},
    {"LowTotal", nullptr},
    {"LowFree", nullptr},
    {"SwapTotal", nullptr},
    {"SwapFree", nullptr},
    {"Mapped", nullptr},
    {"VmallocTotal", nullptr},
    {"VmallocUsed", nullptr},
    {"VmallocChunk", nullptr},
    {"HugePages_Total", nullptr},
    {"HugePages_Free", nullptr},
    {"Hugepagesize", nullptr},
};

constexpr std::string_view kUnitSuffix = " kB";

// For each key length, a bit per known key of that length: a lookup then compares
// only the few keys that can match (every line of the file goes through it).
constexpr std::size_t kLongestKey = 15;
static_assert(std::size(kKnownKeys) <= 64);

constexpr std::array<std::uint64_t, kLongestKey + 1> keys_by_length() {
  std::array<std::uint64_t, kLongestKey + 1> masks{};
  for (std::size_t i = 0; i < std::size(kKnownKeys); ++i) {
    if (kKnownKeys[i].name.size() > kLongestKey) throw "kLongestKey is too small";
    masks[kKnownKeys[i].name.size()] |= std::uint64_t{1} << i;
  }
  return masks;
}

constexpr auto kKeysByLength = keys_by_length();

const KnownKey* find_known_key(std::string_view key) {
  if (key.size() > kLongestKey) return nullptr;
  for (std::uint64_t m = kKeysByLength[key.size()]; m != 0; m &= m - 1) {
    const KnownKey& known = kKnownKeys[std::countr_zero(m)];
    if (known.name == key) return &known;
  }
  return nullptr;
}

std::string without_unit(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value.compare(i, kUnitSuffix.size(), kUnitSuffix) == 0) {
      i += kUnitSuffix.size();
    } else {
      out += value[i++];
    }
  }
  return out;
}

// A value whose KiB do not fit in 64 bits of bytes. The unit is named only when the
// line wrote it: a count without one is taken as KiB all the same, and the message
// says so without claiming a unit the file does not show.
Error kib_overflow_error(std::string_view value) {
  const bool had_unit = value.find(kUnitSuffix) != std::string_view::npos;
  return Error{"cannot read \"" + without_unit(value) + "\"" + (had_unit ? " kB" : " times 1024") +
               " as bytes: out of range"};
}

// The value with every " kB" removed, parsed as KiB and turned into bytes.
Result<std::uint64_t> parse_kib_value(std::string_view value) {
  // The kernel writes at most one unit, at the end; anything else takes the slow path.
  std::string_view digits = value;
  if (digits.ends_with(kUnitSuffix)) digits.remove_suffix(kUnitSuffix.size());
  const bool plain = digits.find(kUnitSuffix) == std::string_view::npos;
  Result<std::uint64_t> kib = plain ? parse_uint64(digits) : parse_uint64(without_unit(value));
  if (!kib) return std::move(kib).error();
  if (*kib > UINT64_MAX / kBytesPerKib) return kib_overflow_error(value);
  return *kib * kBytesPerKib;
}

// Takes meminfo lines one at a time and keeps the figures that used memory needs.
class MeminfoParser {
 public:
  // One line, line feed stripped. Fails with the parse failure of a known key's value.
  Result<void> add_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
      return {};
    const KnownKey* known = find_known_key(trim_blanks(line.substr(0, colon)));
    if (known == nullptr) return {};

    Result<std::uint64_t> bytes = parse_kib_value(trim_blanks(line.substr(colon + 1)));
    if (!bytes) return std::move(bytes).error();
    if (known->figure != nullptr) figures_.*(known->figure) = *bytes;
    return {};
  }

  UsageBytes usage() const {
    const MeminfoFigures& f = figures_;
    const std::uint64_t reclaimable = saturating_add(f.cached, f.s_reclaimable);
    const std::uint64_t used = saturating_sub(
        saturating_sub(saturating_sub(f.mem_total, f.mem_free), f.buffers), reclaimable);
    return {used, f.mem_total};
  }

 private:
  MeminfoFigures figures_;
};

}  // namespace

Result<UsageBytes> read_meminfo() {
  KernelText file;
  const auto text = file.read_file("meminfo");
  if (!text) {
    if (!file.opened()) return UsageBytes{};  // a file that cannot be opened has no lines
    return text.error();
  }
  return parse_meminfo(*text);
}

Result<UsageBytes> parse_meminfo(std::string_view text) {
  MeminfoParser parser;
  if (auto fed = feed_lines(text, parser); !fed) return std::move(fed).error();
  return parser.usage();
}

}  // namespace yuntai::status
