// The meminfo parser the agent reads the file with: used memory never exceeds the
// total, and text after the last line feed, which is no line, changes nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "status/proc/meminfo.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

// The entry point libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_meminfo(text);
  if (parsed) check(parsed->used_bytes <= parsed->total_bytes, "used memory fits the total");

  const auto lines = parse_meminfo(text.substr(0, text.rfind('\n') + 1));
  check(lines.ok() == parsed.ok(), "an unfinished last line does not fail the text");
  if (parsed) {
    check(lines->used_bytes == parsed->used_bytes && lines->total_bytes == parsed->total_bytes,
          "an unfinished last line does not enter the figures");
  }
  return 0;
}
