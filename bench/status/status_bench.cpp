// GetStatus against the bare system work it cannot avoid: the same four proc files
// read, two sysinfo(2) calls and one statfs(2), in a plain loop; once with each file
// opened and closed, and once on kept descriptors (the pread floor). All run in one
// process so that the ratios printed at the end (of the mean times) compare like with
// like.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "status/proc/kept_file.h"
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

void BM_RawSystemWork(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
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
BENCHMARK(BM_RawSystemWork);

// The pread floor: the same work with all four descriptors opened once and re-read from
// offset 0 as the sampler reads the ones it keeps on a real proc file system: the first
// chunk of stat; meminfo and loadavg up to a short read, which ends a file the kernel
// writes as one record; net/dev up to a read that returns nothing, as the kernel writes
// it a line at a time and a short read may come before its end. The least system work
// a sampling can do.
enum class Until { first_chunk, short_read, empty_read };

void pread_file(int fd, Until until) {
  char buffer[4096];
  off_t offset = 0;
  std::size_t filled = 0;  // bytes in the buffer, as the sampler's line reader refills it
  for (;;) {
    const ssize_t n = ::pread(fd, buffer + filled, sizeof buffer - filled, offset);
    benchmark::DoNotOptimize(buffer);
    if (n <= 0 || until == Until::first_chunk) return;
    offset += n;
    filled += static_cast<std::size_t>(n);
    const bool full = filled == sizeof buffer;
    if (full) filled = 0;
    if (!full && until == Until::short_read) return;
  }
}

void BM_PreadFloor(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const int stat_fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  const int meminfo_fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  const int loadavg_fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  const int net_dev_fd = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    pread_file(stat_fd, Until::first_chunk);
    struct sysinfo info {};
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    pread_file(meminfo_fd, Until::short_read);
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    struct statfs fs {};
    ::statfs("/", &fs);
    benchmark::DoNotOptimize(fs);
    pread_file(loadavg_fd, Until::short_read);
    pread_file(net_dev_fd, Until::empty_read);
  }
  for (const int fd : {stat_fd, meminfo_fd, loadavg_fd, net_dev_fd})
    if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_PreadFloor);

// What a sampling pays to learn whether the mount table changed: one zero-timeout poll.
void BM_CheckKeptFiles(benchmark::State& state) {     // NOLINT(readability-identifier-naming)
  static_cast<void>(yuntai::status::read_meminfo());  // opens the watch
  for (auto _ : state) yuntai::status::check_kept_files();
}
BENCHMARK(BM_CheckKeptFiles);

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

  // The mean times, and their ratios, for people; then, for scripts, one line
  // "<name>_ns=<whole ns>" and one "<name>_cpu_ns=<whole ns>" for each of GetStatus
  // (get_status) and the pread floor (pread_floor) that ran.
  void print_ratio() const {
    const double sampler_ns = mean("BM_GetStatus").real_ns;
    const double raw_ns = mean("BM_RawSystemWork").real_ns;
    const double floor_ns = mean("BM_PreadFloor").real_ns;
    if (sampler_ns > 0 && raw_ns > 0)
      std::printf("GetStatus %.0f ns, raw system work %.0f ns, ratio %.3f\n", sampler_ns, raw_ns,
                  sampler_ns / raw_ns);
    if (sampler_ns > 0 && floor_ns > 0)
      std::printf("GetStatus %.0f ns, pread floor %.0f ns, ratio %.3f\n", sampler_ns, floor_ns,
                  sampler_ns / floor_ns);
    print_for_scripts("get_status", mean("BM_GetStatus"));
    print_for_scripts("pread_floor", mean("BM_PreadFloor"));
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
