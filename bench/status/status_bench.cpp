// GetStatus against the bare system work it cannot avoid: the same four proc files
// opened, read and closed, two sysinfo(2) calls and one statfs(2), in a plain loop.
// Both run in one process so that the ratio printed at the end (of the mean times)
// compares like with like.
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

// The same with the descriptors of stat, meminfo and loadavg opened once and re-read
// from offset 0 (a short read ends each text), as the sampler keeps them on a real proc
// file system: the floor it can reach now.
void pread_file(int fd, bool first_chunk_only) {
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof buffer, offset);
    benchmark::DoNotOptimize(buffer);
    offset += n > 0 ? n : 0;
  } while (n == static_cast<ssize_t>(sizeof buffer) && !first_chunk_only);
}

void BM_RawSystemWorkKept(benchmark::State& state) {  // NOLINT(readability-identifier-naming)
  const int stat_fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  const int meminfo_fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  const int loadavg_fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    pread_file(stat_fd, true);
    struct sysinfo info {};
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    pread_file(meminfo_fd, false);
    ::sysinfo(&info);
    benchmark::DoNotOptimize(info);
    struct statfs fs {};
    ::statfs("/", &fs);
    benchmark::DoNotOptimize(fs);
    pread_file(loadavg_fd, false);
    read_file("/proc/net/dev", false);
  }
  for (const int fd : {stat_fd, meminfo_fd, loadavg_fd})
    if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_RawSystemWorkKept);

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

// Keeps the mean time per iteration of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      auto& [total, count] = times_[run.run_name.function_name];
      total += run.GetAdjustedRealTime();
      ++count;
    }
  }

  void print_ratio() const {
    const auto sampler = times_.find("BM_GetStatus");
    const auto raw = times_.find("BM_RawSystemWork");
    if (sampler == times_.end() || raw == times_.end()) return;
    const double sampler_ns = sampler->second.first / sampler->second.second;
    const double raw_ns = raw->second.first / raw->second.second;
    std::printf("GetStatus %.0f ns, raw system work %.0f ns, ratio %.3f\n", sampler_ns, raw_ns,
                sampler_ns / raw_ns);
    const auto kept = times_.find("BM_RawSystemWorkKept");
    if (kept == times_.end()) return;
    const double kept_ns = kept->second.first / kept->second.second;
    std::printf("raw system work on kept descriptors %.0f ns, ratio to it %.3f\n", kept_ns,
                sampler_ns / kept_ns);
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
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
