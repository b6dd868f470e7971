#include "status/sampler.h"

#include <string>

#include "common/console.h"
#include "status/cpu_percent.h"
#include "status/net_step.h"
#include "status/probes.h"

namespace yuntai::status {

namespace {

constexpr const char* kRootFileSystem = "/";

template <class T>
bool succeeded(const Result<T>& result, std::string_view failurePrefix) {
  if (result.ok()) return true;
  console_line({failurePrefix, result.error()});
  return false;
}

}  // namespace

StatusPtr GetStatus(const StatusPtr& lastStatus) {
  auto status = std::make_shared<Status>();
  status->T = {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};

  if (const auto percents = probeCpuPercent(); succeeded(percents, "get cpu percent failed:"))
    status->Cpu = percents.value().value_or(0);

  if (const auto upTime = probeUptime(); succeeded(upTime, "get uptime failed:"))
    status->Uptime = upTime.value();

  if (const auto memInfo = probeMemory(); succeeded(memInfo, "get virtual memory failed:"))
    status->Mem = {memInfo.value().usedBytes, memInfo.value().totalBytes};

  if (const auto swapInfo = probeSwap(); succeeded(swapInfo, "get swap memory failed:"))
    status->Swap = {swapInfo.value().usedBytes, swapInfo.value().totalBytes};

  if (const auto distInfo = probeDiskUsage(kRootFileSystem);
      succeeded(distInfo, "get dist usage failed:"))
    status->Disk = {bytesToMib(distInfo.value().usedBytes),
                    bytesToMib(distInfo.value().totalBytes)};

  if (const auto avgState = probeLoadAverages(); succeeded(avgState, "get load avg failed:"))
    status->Loads = avgState.value();

  runNetStep(*status, lastStatus.get());

  status->TcpCount = 0;  // no connection count is taken
  status->UdpCount = 0;
  return status;
}

}  // namespace yuntai::status
