#pragma once
// The kernel's net/dev file: two header lines, then one line per interface,
// "name: rx_bytes rx_packets ... tx_bytes tx_packets ...".

#include <cstdint>
#include <optional>
#include <string_view>

#include "status/result.h"

namespace yuntai::status {

// Bytes of all interfaces together, loopback and virtual ones included.
struct NetCounters {
  std::uint64_t sent_bytes = 0;
  std::uint64_t recv_bytes = 0;
};

// Takes the file's lines one at a time and sums the interfaces' byte counters.
class NetDevParser {
 public:
  // One line, line feed stripped. Fails on a counter column that is missing or not an
  // unsigned 64-bit decimal number.
  std::optional<Failure> add_line(std::string_view line);

  // The sums, or a failure when the file ended before its two header lines.
  Result<NetCounters> finish() const;

 private:
  int header_lines_seen_ = 0;
  NetCounters totals_;
};

// The complete lines of a net/dev text (text after the last line feed is dropped).
Result<NetCounters> parse_net_dev(std::string_view text);

}  // namespace yuntai::status
