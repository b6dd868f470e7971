// The stat parser the agent reads the file with: a record comes from the first line
// alone, so what follows its line feed changes nothing, and a text without one holds
// no record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "status/proc/stat.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

namespace {

bool same_bits(const CpuTimes& a, const CpuTimes& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The entry point libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_stat(text);
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos) {
    check(!parsed, "a first line without its line feed holds no record");
    return 0;
  }
  const auto first = parse_stat(text.substr(0, lf + 1));
  check(first.has_value() == parsed.has_value(), "the lines after the first do not count");
  if (parsed) check(same_bits(*first, *parsed), "nor change the record");
  return 0;
}
