#pragma once
// The network step of a sampling: byte totals of all interfaces, and send and
// receive rates against the previous snapshot.

#include <cstdint>
#include <optional>

#include "status/net_dev_parser.h"
#include "status/result.h"
#include "status/status.h"
#include "status/usage_bytes.h"

namespace yuntai::status {

// Sums the counters of <proc root>/net/dev, read afresh.
Result<std::optional<NetCounters>> probe_net_counters();

// Bytes per second between two totals `elapsed_ns` apart, truncated; 0 when a total
// went backwards (counters reset, interface gone) or no time passed.
std::uint64_t bytes_per_second(std::uint64_t before, std::uint64_t now, std::int64_t elapsed_ns);

// Fills NetTraffic and NetIO of `status` from a probe outcome, printing the failure
// line when there is nothing to fill them with. `last` may be null.
void apply_net_counters(Status& status, const Status* last,
                        const Result<std::optional<NetCounters>>& counters);

// Probes and applies; the step that GetStatus runs.
void run_net_step(Status& status, const Status* last);

}  // namespace yuntai::status
