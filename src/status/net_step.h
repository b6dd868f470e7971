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
Result<std::optional<NetCounters>> probeNetCounters();

// Bytes per second between two totals `elapsedNs` apart, truncated; 0 when a total
// went backwards (counters reset, interface gone) or no time passed.
std::uint64_t bytesPerSecond(std::uint64_t before, std::uint64_t now, std::int64_t elapsedNs);

// Fills NetTraffic and NetIO of `status` from a probe outcome, printing the failure
// line when there is nothing to fill them with. `last` may be null.
void applyNetCounters(Status& status, const Status* last,
                      const Result<std::optional<NetCounters>>& counters);

// Probes and applies; the step that GetStatus runs.
void runNetStep(Status& status, const Status* last);

}  // namespace yuntai::status
