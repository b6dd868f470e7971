#include "status/proc/stat.h"

#include "status/proc/kernel_text.h"

namespace yuntai::status {

namespace {

constexpr int kRequiredCounters = 7;  // user, nice, system, idle, iowait, irq, softirq

}  // namespace

CpuReading read_cpu_times() {
  KernelText file;
  const auto text = file.read_file("stat");
  return text ? parse_stat(*text) : std::nullopt;
}

CpuReading parse_stat(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  return parse_cpu_line(text.substr(0, lf));
}

CpuReading parse_cpu_line(std::string_view line) {
  FieldCursor fields(line);
  if (!fields.next().starts_with("cpu")) return std::nullopt;

  CpuTimes times;
  // The order must match the kernel's columns, since fields are assigned by position.
  double* const counters[] = {&times.user,   &times.nice,      &times.system,  &times.idle,
                              &times.iowait, &times.irq,       &times.softirq, &times.steal,
                              &times.guest,  &times.guest_nice};
  int index = 0;
  for (double* counter : counters) {
    const std::string_view field = fields.next();
    // A line may end early: "cpu 100 0 50 800 10 0 5" gives user 1.0 and idle 8.0 with seven
    // counters, and steal onwards stay 0.
    if (field.empty()) break;
    const std::optional<double> ticks = parse_double(field);
    if (!ticks) return std::nullopt;
    *counter = *ticks / kClockTicksPerSecond;
    ++index;
  }
  if (index < kRequiredCounters) return std::nullopt;
  return times;
}

}  // namespace yuntai::status
