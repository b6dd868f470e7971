#include "status/sampler.h"

#include <string_view>

#include "common/console.h"
#include "status/cpu_percent.h"
#include "status/net_step.h"
#include "status/probes.h"
#include "status/proc/meminfo.h"

namespace yuntai::status {

namespace {

// True on success; otherwise prints the step's failure line.
template <class T>
bool succeeded(const Result<T>& result, std::string_view failure_prefix) {
  if (result) return true;
  console_line({failure_prefix, result.error().text});
  return false;
}

}  // namespace

void InitCpuBaseline() { reset_cpu_baseline(); }  // NOLINT(readability-identifier-naming)

StatusPtr GetStatus(const StatusPtr& lastStatus) {  // NOLINT(readability-identifier-naming)
  auto status = std::make_shared<Status>();
  status->T = std::chrono::steady_clock::now();

  if (const auto percents = probe_cpu_percent(); succeeded(percents, "get cpu percent failed:"))
    status->Cpu = percents->value_or(0);

  if (const auto up_time = probe_uptime(); succeeded(up_time, "get uptime failed:"))
    status->Uptime = *up_time;

  if (const auto mem_info = read_meminfo(); succeeded(mem_info, "get virtual memory failed:"))
    status->Mem = {mem_info->used_bytes, mem_info->total_bytes};

  if (const auto swap_info = probe_swap(); succeeded(swap_info, "get swap memory failed:"))
    status->Swap = {swap_info->used_bytes, swap_info->total_bytes};

  if (const auto dist_info = probe_root_disk_usage();
      succeeded(dist_info, "get dist usage failed:"))
    status->Disk = {bytes_to_mib(dist_info->used_bytes), bytes_to_mib(dist_info->total_bytes)};

  if (const auto avg_state = probe_load_averages(); succeeded(avg_state, "get load avg failed:"))
    status->Loads = *avg_state;

  run_net_step(*status, lastStatus.get());

  // TcpCount and UdpCount keep the zero the record started with: no connection count
  // is taken.
  return status;
}

}  // namespace yuntai::status
