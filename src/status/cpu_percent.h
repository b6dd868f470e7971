#pragma once
// CPU utilisation against the process-wide CPU-time baseline: each probe compares
// its own reading with the one the previous probe (or process start) left behind.

#include <optional>

#include "status/result.h"
#include "status/stat_parser.h"

namespace yuntai::status {

// A CPU-time reading: the aggregate record of the stat file, or none when the file
// cannot be read or its first line is not usable.
using CpuReading = std::optional<CpuTimes>;

// Reads the first line of <proc root>/stat.
CpuReading read_cpu_times();

// Utilisation in percent, 0..100, of all CPUs between two records.
double cpu_percent_between(const CpuTimes& before, const CpuTimes& now);

// Swaps `current` in as the new baseline and compares it with the old one. Fails with
// "received two CPU counts: <old> != <current>" when one of them holds no record;
// yields no value when neither does.
Result<std::optional<double>> exchange_baseline_and_compare(const CpuReading& current);

// Takes a reading and compares it with the baseline (see above).
Result<std::optional<double>> probe_cpu_percent();

}  // namespace yuntai::status
