/*
 * Turns accumulated CPU times into a utilisation figure by comparing two readings. Both entry
 * points read first and lock only to swap the shared baseline, so each probe is measured against
 * whichever reading was stored last.
 */
#include "status/cpu_percent.h"

#include <mutex>
#include <string>

namespace yuntai::status {

namespace {

std::mutex baseline_mutex;
CpuReading baseline;  // guarded by baseline_mutex

double busy_seconds(const CpuTimes& t) {
  // Guest time is already part of user time, so it stays out of both sums.
  return t.user + t.system + t.nice + t.iowait + t.irq + t.softirq + t.steal;
}

Error count_mismatch(const CpuReading& before, const CpuReading& now) {
  std::string text = "received two CPU counts: ";
  text += before ? '1' : '0';
  text += " != ";
  text += now ? '1' : '0';
  return Error{std::move(text)};
}

}  // namespace

namespace detail {

double cpu_percent_between(const CpuTimes& before, const CpuTimes& now) {
  const double busy_before = busy_seconds(before);
  const double busy_now = busy_seconds(now);
  if (busy_now <= busy_before) return 0;
  const double total_before = busy_before + before.idle;
  const double total_now = busy_now + now.idle;
  // Busy time rose but idle fell by at least as much; returning here also keeps the divisor below
  // positive.
  if (total_now <= total_before) return 100;
  // Busy 100 to 130 and idle 300 to 370 give 30 / 100 * 100 = 30. With idle falling by 10 instead,
  // 30 / 20 * 100 = 150 is capped below.
  const double percent = (busy_now - busy_before) / (total_now - total_before) * 100;
  if (percent > 100) return 100;
  if (percent < 0) return 0;
  return percent;
}

Result<std::optional<double>> exchange_baseline_and_compare(const CpuReading& current) {
  const std::lock_guard lock(baseline_mutex);
  const CpuReading before = baseline;
  // Stored before the checks, so a mismatch moves the baseline too: after an empty reading the
  // next good one fails with "0 != 1".
  baseline = current;
  if (before.has_value() != current.has_value()) return count_mismatch(before, current);
  if (!current) return std::optional<double>{};
  return std::optional<double>{cpu_percent_between(*before, *current)};
}

}  // namespace detail

Result<std::optional<double>> probe_cpu_percent() {
  const CpuReading current = read_cpu_times();  // outside the lock: it is file I/O
  return detail::exchange_baseline_and_compare(current);
}

void reset_cpu_baseline() {
  const CpuReading current = read_cpu_times();
  const std::lock_guard lock(baseline_mutex);
  baseline = current;
}

}  // namespace yuntai::status
