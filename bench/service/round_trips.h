#pragma once
// What the round-trip floors share: failing loudly, the process's CPU time, and timing
// a number of round trips after a warm-up that neither side counts.

#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace yuntai::bench {

// Round trips before the measured ones, on both sides, so that neither counts set-up.
inline constexpr long kWarmUpRoundTrips = 5000;

[[noreturn]] inline void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// User and system time of this process, all its threads, in microseconds.
inline double cpu_micros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The times of round trips, sorted, and the CPU this process spent on them.
struct TimedRoundTrips {
  std::vector<double> micros;
  double cpu_micros = 0;

  double at_quantile(double q) const {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  }
};

// Runs kWarmUpRoundTrips of `round_trip`, then times `count` more.
template <class RoundTrip>
TimedRoundTrips time_round_trips(long count, RoundTrip round_trip) {
  using Clock = std::chrono::steady_clock;
  for (long i = 0; i < kWarmUpRoundTrips; ++i) round_trip();
  TimedRoundTrips timed;
  timed.micros.reserve(static_cast<std::size_t>(count));
  const double start = cpu_micros();
  for (long i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    round_trip();
    timed.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  timed.cpu_micros = cpu_micros() - start;
  std::sort(timed.micros.begin(), timed.micros.end());
  return timed;
}

}  // namespace yuntai::bench
