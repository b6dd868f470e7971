/*
 * Turns meminfo text into used and total memory in bytes. Lines go one by one to the parser, which
 * skips unknown keys, converts the values of known ones from KiB and stores the five that the
 * usage needs. The first value that fails to convert ends the parse, and usage is computed from
 * the stored figures once the lines are through.
 */
#include "status/meminfo_parser.h"

#include <string>

#include "status/fields.h"
#include "status/line_feed.h"
#include "status/number_parse.h"

namespace yuntai::status {

namespace {

constexpr std::uint64_t kBytesPerKib = 1024;

constexpr std::string_view kParsedKeys[] = {
    "MemTotal",     "MemFree",        "MemAvailable",  "Buffers",        "Cached",
    "Active",       "Inactive",       "Active(anon)",  "Inactive(anon)", "Active(file)",
    "Inactive(file)", "Unevictable",  "Writeback",     "WritebackTmp",   "Dirty",
    "Shmem",        "Slab",           "SReclaimable",  "SUnreclaim",     "PageTables",
    "SwapCached",   "CommitLimit",    "Committed_AS",  "HighTotal",      "HighFree",
    "LowTotal",     "LowFree",        "SwapTotal",     "SwapFree",       "Mapped",
    "VmallocTotal", "VmallocUsed",    "VmallocChunk",  "HugePages_Total", "HugePages_Free",
    "Hugepagesize"};

constexpr std::string_view kUnitSuffix = " kB";

// An exact, case-sensitive match. The empty key is turned away first because the loop reads
// key[0].
bool isParsedKey(std::string_view key) {
  if (key.empty()) return false;
  // Checking length and first letter inline spares most calls to memcmp.
  for (const std::string_view known : kParsedKeys)
    if (known.size() == key.size() && known[0] == key[0] && known == key) return true;
  return false;
}

// The heap-backed twin of the loop in parseKibValue, for values that outgrow its buffer and for
// error texts. Both must strip the unit alike, or a value would parse differently by length.
std::string withoutUnit(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    // compare clips at the end of the value, so a tail shorter than the suffix simply does not
    // match.
    if (value.compare(i, kUnitSuffix.size(), kUnitSuffix) == 0) {
      i += kUnitSuffix.size();
    } else {
      out += value[i++];
    }
  }
  return out;
}

// The value with every " kB" removed, parsed as KiB and turned into bytes.
Result<std::uint64_t> parseKibValue(std::string_view value) {
  // Room for more than the 20 digits of the largest 64-bit number, so ordinary values need no
  // heap. "2048 kB" leaves "2048" here and yields 2097152 bytes.
  char digits[32];
  std::size_t length = 0;
  bool fits = true;
  for (std::size_t i = 0; i < value.size();) {
    if (value.compare(i, kUnitSuffix.size(), kUnitSuffix) == 0) {
      i += kUnitSuffix.size();
    } else if (length < sizeof digits) {
      digits[length++] = value[i++];
    } else {
      fits = false;
      break;
    }
  }
  // Overlong values are rare (leading zeros or garbage): copy them to the heap.
  const Result<std::uint64_t> kib =
      fits ? parseUint64({digits, length}) : parseUint64(withoutUnit(value));
  if (!kib.ok()) return Failure{kib.error()};
  // Checked before multiplying, which would wrap: the largest value accepted is 18014398509481983
  // KiB.
  if (kib.value() > UINT64_MAX / kBytesPerKib)
    return Failure{"cannot read \"" + withoutUnit(value) + "\" kB as bytes: out of range"};
  return kib.value() * kBytesPerKib;
}

}  // namespace

std::optional<Failure> MeminfoParser::addLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  // A line without exactly one colon is skipped, not reported as a failure.
  if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view key = trimBlanks(line.substr(0, colon));
  if (!isParsedKey(key)) return std::nullopt;

  const Result<std::uint64_t> bytes = parseKibValue(trimBlanks(line.substr(colon + 1)));
  if (!bytes.ok()) return Failure{bytes.error()};
  // The other known keys match no branch: their values had to parse but are then dropped. A
  // repeated key overwrites its earlier value.
  if (key == "MemTotal") memTotal_ = bytes.value();
  else if (key == "MemFree") memFree_ = bytes.value();
  else if (key == "Buffers") buffers_ = bytes.value();
  else if (key == "Cached") cached_ = bytes.value();
  else if (key == "SReclaimable") sReclaimable_ = bytes.value();
  return std::nullopt;
}

UsageBytes MeminfoParser::usage() const {
  const std::uint64_t reclaimable = saturatingAdd(cached_, sReclaimable_);
  // With total 1000, free 200, buffers 100, cached 300 and reclaimable 50, used is 1000 - 200 -
  // 100 - 350 = 350.
  const std::uint64_t used =
      saturatingSub(saturatingSub(saturatingSub(memTotal_, memFree_), buffers_), reclaimable);
  return {used, memTotal_};
}

Result<UsageBytes> parseMeminfo(std::string_view text) {
  MeminfoParser parser;
  if (auto failure = feedLines(text, parser)) return std::move(*failure);
  return parser.usage();
}

}  // namespace yuntai::status
