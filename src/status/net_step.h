#pragma once
// The network step of a sampling: byte totals of all interfaces, and send and
// receive rates against the previous snapshot.

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "status/proc/net_dev.h"
#include "status/status.h"

namespace yuntai::status {

// Fills NetTraffic and NetIO of `status` from <proc root>/net/dev, printing the
// failure line when there is nothing to fill them with. `last` may be null.
void run_net_step(Status& status, const Status* last);

// Details for tests follow; not part of the interface.
namespace detail {

// What the step works from: the counters, none (which the reader never yields, but
// the step guards against), or the reader's failure.
using NetProbe = Result<std::optional<NetCounters>>;

// Bytes per second between two totals `elapsed_ns` apart, truncated; 0 when a total
// went backwards (counters reset, interface gone) or no time passed.
std::uint64_t bytes_per_second(std::uint64_t before, std::uint64_t now, std::int64_t elapsed_ns);

// The step after its read.
void apply_net_counters(Status& status, const Status* last, const NetProbe& counters);

}  // namespace detail
}  // namespace yuntai::status
