// The net/dev parser the agent reads the file with: a text it takes has its two header
// lines, and text after the last line feed, which is no line, changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "status/proc/net_dev.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

// The entry point libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_net_dev(text);
  if (parsed) check(std::count(text.begin(), text.end(), '\n') >= 2, "two header lines");

  const auto lines = parse_net_dev(text.substr(0, text.rfind('\n') + 1));
  check(lines.ok() == parsed.ok(), "an unfinished last line does not fail the text");
  if (parsed) {
    check(lines->sent_bytes == parsed->sent_bytes && lines->recv_bytes == parsed->recv_bytes,
          "an unfinished last line does not enter the sums");
  } else {
    check(lines.error().text == parsed.error().text, "nor change the failure");
  }
  return 0;
}
