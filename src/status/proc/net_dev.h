#pragma once
// The kernel's net/dev file: two header lines, then one line per interface,
// "name: rx_bytes rx_packets ... tx_bytes tx_packets ...".

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace yuntai::status {

// Bytes of all interfaces together, loopback and virtual ones included.
struct NetCounters {
  std::uint64_t sent_bytes = 0;
  std::uint64_t recv_bytes = 0;
};

// The sums over <proc root>/net/dev, read whole on every call. A file that cannot be
// opened fails with "open <path>: <the system's reason>", one that cannot be read to
// its end with "read <path>: ...".
Result<NetCounters> read_net_dev();

// The complete lines of a net/dev text (text after the last line feed is dropped).
// Fails on a counter column that is missing or not an unsigned 64-bit decimal
// number, and on a text without its two header lines.
Result<NetCounters> parse_net_dev(std::string_view text);
}  // namespace yuntai::status
