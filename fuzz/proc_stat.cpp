// The stat file's CPU line, and the file reader that takes the first line of the same
// bytes: the reader agrees with the parser on the text before the first line feed, and
// finds no record when there is none.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "proc_root.h"
#include "status/proc/stat.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

namespace {

bool same_bits(const CpuTimes& a, const CpuTimes& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  yuntai::fuzz::use_scratch_proc_root();
  return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lf = text.find('\n');
  const auto parsed = parse_cpu_line(text.substr(0, lf));

  yuntai::fuzz::write_proc_file("stat", text);
  const auto read = read_cpu_times();
  if (lf == std::string_view::npos) {
    check(!read, "a first line without its line feed holds no record");
  } else {
    check(read.has_value() == parsed.has_value(), "the reader fails where the parser does");
    if (read) check(same_bits(*read, *parsed), "the reader's record is the parser's");
  }
  return 0;
}
