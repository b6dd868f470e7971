// The loadavg parser the agent reads the file with: a trailing blank, such as the
// kernel's line feed, changes neither whether it parses nor the averages, bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "status/proc/loadavg.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

namespace {

bool same_bits(const LoadAverages& a, const LoadAverages& b) {
  return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

// The entry point libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_loadavg(text);
  // The kernel ends the file with a line feed; a blank more or less changes nothing.
  const std::string ended = std::string(text) + "\n";
  const auto with_lf = parse_loadavg(ended);
  check(with_lf.has_value() == parsed.has_value(), "a trailing blank does not fail the text");
  if (parsed) check(same_bits(*with_lf, *parsed), "nor change the averages");
  return 0;
}
