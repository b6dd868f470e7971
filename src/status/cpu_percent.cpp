#include "status/cpu_percent.h"

#include <mutex>
#include <string>

#include "status/proc_file.h"
#include "status/proc_root.h"
#include "status/sampler.h"

namespace yuntai::status {

namespace {

std::mutex baselineMutex;
CpuReading baseline;  // guarded by baselineMutex

double busySeconds(const CpuTimes& t) {
  // Guest time is already part of user time, so it stays out of both sums.
  return t.user + t.system + t.nice + t.iowait + t.irq + t.softirq + t.steal;
}

Failure countMismatch(const CpuReading& before, const CpuReading& now) {
  std::string text = "received two CPU counts: ";
  text += before ? '1' : '0';
  text += " != ";
  text += now ? '1' : '0';
  return Failure{std::move(text)};
}

}  // namespace

CpuReading readCpuTimes() {
  const ProcPath path("stat");
  const ProcFile file(path.c_str());
  if (!file.isOpen()) return std::nullopt;
  LineReader lines(file.fd());
  const auto first = lines.next();
  if (!first) return std::nullopt;
  return parseCpuLine(*first);
}

double cpuPercentBetween(const CpuTimes& before, const CpuTimes& now) {
  const double busyBefore = busySeconds(before);
  const double busyNow = busySeconds(now);
  if (busyNow <= busyBefore) return 0;
  const double totalBefore = busyBefore + before.idle;
  const double totalNow = busyNow + now.idle;
  if (totalNow <= totalBefore) return 100;
  const double percent = (busyNow - busyBefore) / (totalNow - totalBefore) * 100;
  if (percent > 100) return 100;
  if (percent < 0) return 0;
  return percent;
}

Result<std::optional<double>> exchangeBaselineAndCompare(const CpuReading& current) {
  const std::lock_guard lock(baselineMutex);
  const CpuReading before = baseline;
  baseline = current;
  if (before.has_value() != current.has_value()) return countMismatch(before, current);
  if (!current) return std::optional<double>{};
  return std::optional<double>{cpuPercentBetween(*before, *current)};
}

Result<std::optional<double>> probeCpuPercent() {
  const CpuReading current = readCpuTimes();  // outside the lock: it is file I/O
  return exchangeBaselineAndCompare(current);
}

void InitCpuBaseline() {
  const CpuReading current = readCpuTimes();
  const std::lock_guard lock(baselineMutex);
  baseline = current;
}

}  // namespace yuntai::status
