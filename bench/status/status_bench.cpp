// GetStatus against the bare system work it cannot avoid (the naive floor): the same
// four proc files opened, read and closed, two sysinfo(2) calls and one statfs(2), in a
// plain loop. Both run in one process so that the ratio printed at the end (of the mean
// times) compares like with like.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "status/proc/meminfo.h"
#include "status/proc/net_dev.h"
#include "status/sampler.h"
#include "status/status_json.h"

namespace {

using yuntai::status::GetStatus;
using yuntai::status::StatusPtr;

void BM_GetStatus(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  yuntai::status::InitCpuBaseline();
  StatusPtr last;
  for (auto _ : state) {
    last = GetStatus(last);
    benchmark::DoNotOptimize(last.get());
  }
}
BENCHMARK(BM_GetStatus);

// Reads a file with the reads the sampler needs: all of it, or only the first chunk
// when just the first line matters (the CPU line of stat).
void read_file(const char* path, bool first_chunk_only) {
  char buffer[4096];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
  } while (n > 0 && !first_chunk_only);
  ::close(fd);
}

void BM_NaiveFloor(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  for (auto _ : state) {
    read_file("/proc/stat", true);
    struct sysinfo info {};
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    read_file("/proc/meminfo", false);
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    struct statfs fs {};
    ::statfs("/", &fs);
    benchmark::DoNotOptimize(fs);
    read_file("/proc/loadavg", false);
    read_file("/proc/net/dev", false);
  }
}
BENCHMARK(BM_NaiveFloor);

// The parsing share of GetStatus: this host's files, read once, parsed in memory.
std::string slurp(const char* path) {
  std::string text;
  char buffer[4096];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

void BM_ParseMeminfo(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const std::string text = slurp("/proc/meminfo");
  for (auto _ : state) benchmark::DoNotOptimize(yuntai::status::parse_meminfo(text));
}
BENCHMARK(BM_ParseMeminfo);

void BM_ParseNetDev(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const std::string text = slurp("/proc/net/dev");
  for (auto _ : state) benchmark::DoNotOptimize(yuntai::status::parse_net_dev(text));
}
BENCHMARK(BM_ParseNetDev);

void BM_EncodeStatus(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const StatusPtr status = GetStatus(nullptr);
  std::string out;
  for (auto _ : state) {
    static_cast<void>(yuntai::status::encode_status(*status, out));  // always succeeds here
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeStatus);

// Keeps the mean time (and CPU time) per iteration of each benchmark for the closing
// lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      Totals& totals = times_[run.run_name.function_name];
      totals.real_ns += run.GetAdjustedRealTime();
      totals.cpu_ns += run.GetAdjustedCPUTime();
      ++totals.runs;
    }
  }

  // The mean times, and their ratio, for people; then, for scripts, one line
  // "<name>_ns=<whole ns>" and one "<name>_cpu_ns=<whole ns>" for each of GetStatus
  // (get_status) and the naive floor (naive_floor) that ran.
  void print_ratio() const {
    const double sampler_ns = mean("BM_GetStatus").real_ns;
    const double floor_ns = mean("BM_NaiveFloor").real_ns;
    if (sampler_ns > 0 && floor_ns > 0)
      std::printf("GetStatus %.0f ns, naive floor %.0f ns, ratio %.3f\n", sampler_ns, floor_ns,
                  sampler_ns / floor_ns);
    print_for_scripts("get_status", mean("BM_GetStatus"));
    print_for_scripts("naive_floor", mean("BM_NaiveFloor"));
  }

 private:
  struct Totals {
    double real_ns = 0;
    double cpu_ns = 0;
    int runs = 0;
  };

  // The mean times per iteration of a benchmark, or zeros when it did not run.
  Totals mean(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end()) return {};
    const Totals& t = found->second;
    return {t.real_ns / t.runs, t.cpu_ns / t.runs, 1};
  }

  static void print_for_scripts(const char* name, const Totals& mean) {
    if (mean.runs == 0) return;
    std::printf("%s_ns=%.0f\n%s_cpu_ns=%.0f\n", name, mean.real_ns, name, mean.cpu_ns);
  }

  std::map<std::string, Totals> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // /proc reads are noisy: interleave repetitions of the two so that drift of the
  // machine hits both alike. Flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=10";
  char min_time[] = "--benchmark_min_time=0.3";
  args.insert(args.end(), {interleave, repetitions, min_time});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
