#pragma once
// CPU utilisation against the process-wide CPU-time baseline: each probe compares
// its own reading with the one the previous probe (or process start, see
// reset_cpu_baseline) left behind, so no probe waits for an interval.

#include <optional>

#include "common/result.h"
#include "status/proc/stat.h"

namespace yuntai::status {

// Takes a reading, swaps it in as the new baseline and compares it with the old one.
// Fails with "received two CPU counts: <old> != <current>" when one of them holds no
// record; yields no value when neither does.
Result<std::optional<double>> probe_cpu_percent();

// Takes a reading as the baseline the next probe compares with (InitCpuBaseline).
void reset_cpu_baseline();

// Details for tests follow; not part of the interface.
namespace detail {

// Utilisation in percent, 0..100, of all CPUs between two records.
double cpu_percent_between(const CpuTimes& before, const CpuTimes& now);

// The part of probe_cpu_percent after its reading: exchange and compare.
Result<std::optional<double>> exchange_baseline_and_compare(const CpuReading& current);

}  // namespace detail
}  // namespace yuntai::status
