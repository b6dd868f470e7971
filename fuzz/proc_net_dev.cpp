// The net/dev parser, and its file reader on the same bytes: both agree whenever the
// reader's line buffer holds every line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "proc_root.h"
#include "status/proc/kernel_text.h"
#include "status/proc/net_dev.h"

using yuntai::fuzz::check;
using namespace yuntai::status;

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  yuntai::fuzz::use_scratch_proc_root();
  return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_net_dev(text);

  yuntai::fuzz::write_proc_file("net/dev", text);
  const auto read = read_net_dev();
  if (yuntai::fuzz::lines_fit(text, LineReader::kBufferBytes)) {
    check(read.ok() == parsed.ok(), "the reader fails where the parser does");
    if (read) {
      check(read->sent_bytes == parsed->sent_bytes && read->recv_bytes == parsed->recv_bytes,
            "the reader's sums are the parser's");
    } else {
      check(read.error().text == parsed.error().text, "the reader's error is the parser's");
    }
  }
  return 0;
}
