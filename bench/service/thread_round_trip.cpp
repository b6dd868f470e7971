// The price of handing work to another thread and taking the answer back: two threads of
// one process, one eventfd each way, each side blocked in read(2) until the other writes.
// A serving thread that never samples pays this once per status request on top of the
// sampling itself; run_bench.sh sets the agent's one-connection figures against it.
//
//   thread_round_trip <round trips>
//
// Prints one line: the p50, p90 and p99 round trip, then the CPU (user + system) of both
// threads together per round trip.

#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "round_trips.h"

namespace {

using yuntai::bench::fail;
using yuntai::bench::kWarmUpRoundTrips;

void notify(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) != sizeof one) {
    if (errno != EINTR) fail("eventfd write");
  }
}

// Blocks until the other side has signalled; the count it read.
std::uint64_t wait_for(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) != sizeof count) {
    if (errno != EINTR) fail("eventfd read");
  }
  return count;
}

int run(long round_trips) {
  const int to_worker = ::eventfd(0, EFD_CLOEXEC);
  const int to_caller = ::eventfd(0, EFD_CLOEXEC);
  if (to_worker < 0 || to_caller < 0) fail("eventfd");
  const long total = kWarmUpRoundTrips + round_trips;
  std::thread worker([&] {
    for (long i = 0; i < total; ++i) {
      wait_for(to_worker);
      notify(to_caller);
    }
  });
  const auto timed = yuntai::bench::time_round_trips(round_trips, [&] {
    notify(to_worker);
    wait_for(to_caller);
  });
  worker.join();
  std::printf(
      "thread round trip, %ld round trips: p50 %.1f us, p90 %.1f us, p99 %.1f us; CPU per "
      "round trip %.2f us\n",
      round_trips, timed.at_quantile(0.5), timed.at_quantile(0.9), timed.at_quantile(0.99),
      timed.cpu_micros / static_cast<double>(round_trips));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const long round_trips = std::atol(argv[1]);
    if (round_trips > 0) return run(round_trips);
  }
  std::fprintf(stderr, "usage: thread_round_trip ROUND_TRIPS\n");
  return 2;
}
