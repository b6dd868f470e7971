#pragma once
// The kernel's stat file, of which only the aggregate CPU line (the first) is read:
// "cpu  user nice system idle iowait irq softirq steal guest guest_nice".

#include <optional>
#include <string_view>

namespace yuntai::status {

// The kernel counts CPU time in clock ticks of USER_HZ, which is 100 on every
// architecture it exports to user space; the counters are kept in seconds.
inline constexpr double kClockTicksPerSecond = 100.0;

// One CPU-time record, seconds, in the kernel's column order.
struct CpuTimes {
  double user = 0;
  double nice = 0;
  double system = 0;
  double idle = 0;
  double iowait = 0;
  double irq = 0;
  double softirq = 0;
  double steal = 0;
  double guest = 0;
  double guest_nice = 0;
};

// A CPU-time reading: the aggregate record, or none when the file cannot be read or
// its first line is not usable. Neither is an error: the CPU figure compares readings.
using CpuReading = std::optional<CpuTimes>;

// The record of <proc root>/stat, read whole; none when it cannot be read.
CpuReading read_cpu_times();

// The record of a stat text's first line; a line not ended by a line feed holds none.
CpuReading parse_stat(std::string_view text);

// Parses the first line of the stat file (line feed already stripped). The line is
// usable when its first field starts with "cpu", the seven counters user..softirq
// parse, and so do those of steal, guest and guest_nice that are present; counters
// past the tenth are ignored. An unusable line yields none.
CpuReading parse_cpu_line(std::string_view line);
}  // namespace yuntai::status
