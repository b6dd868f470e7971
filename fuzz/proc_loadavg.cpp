// The loadavg parser, and its file reader on the same bytes, which reads the file
// whole however long: both give the same averages, bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "proc_root.h"
#include "status/proc/loadavg.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

namespace {

bool same_bits(const LoadAverages& a, const LoadAverages& b) {
  return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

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
  const auto parsed = parse_loadavg(text);

  yuntai::fuzz::write_proc_file("loadavg", text);
  const auto read = read_loadavg();
  check(read.has_value() == parsed.has_value(), "the reader fails where the parser does");
  if (read) check(same_bits(*read, *parsed), "the reader's averages are the parser's");
  return 0;
}
