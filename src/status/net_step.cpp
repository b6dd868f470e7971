#include "status/net_step.h"

#include <cerrno>
#include <string>

#include "common/console.h"
#include "common/system_error_text.h"
#include "status/line_feed.h"
#include "status/proc_file.h"
#include "status/proc_root.h"

namespace yuntai::status {

namespace {

constexpr double kNanosPerSecond = 1e9;
constexpr double kTwoTo64 = 18446744073709551616.0;

Failure openFailure(const ProcPath& path, int errnum) {
  std::string text = "open ";
  text.append(path.view());
  text += ": ";
  text += system_error_text(errnum);
  return Failure{std::move(text)};
}

}  // namespace

Result<std::optional<NetCounters>> probeNetCounters() {
  const ProcPath path("net/dev");
  if (!path.fits()) return openFailure(path, ENAMETOOLONG);
  const ProcFile file(path.c_str());
  if (!file.isOpen()) return openFailure(path, file.openError());
  LineReader lines(file.fd());
  NetDevParser parser;
  if (auto failure = feedLines(lines, parser)) return std::move(*failure);
  const Result<NetCounters> totals = parser.finish();
  if (!totals.ok()) return Failure{totals.error()};
  return std::optional<NetCounters>{totals.value()};
}

std::uint64_t bytesPerSecond(std::uint64_t before, std::uint64_t now, std::int64_t elapsedNs) {
  if (now < before || elapsedNs <= 0) return 0;
  const double seconds = static_cast<double>(elapsedNs) / kNanosPerSecond;
  const double rate = static_cast<double>(now - before) / seconds;
  // A jump of the counters over a nanosecond could exceed the field; converting such
  // a double would be undefined.
  if (rate >= kTwoTo64) return UINT64_MAX;
  return static_cast<std::uint64_t>(rate);
}

void applyNetCounters(Status& status, const Status* last,
                      const Result<std::optional<NetCounters>>& counters) {
  if (!counters.ok()) {
    console_line({"get io counters failed:", counters.error()});
    return;
  }
  if (!counters.value()) {
    console_line({"can not find io counters"});
    return;
  }
  const NetCounters& now = *counters.value();
  status.NetTraffic.Sent = now.sentBytes;
  status.NetTraffic.Recv = now.recvBytes;
  status.NetTraffic.SentM = bytesToMib(now.sentBytes);
  status.NetTraffic.RecvM = bytesToMib(now.recvBytes);
  if (last == nullptr) return;

  const std::int64_t elapsedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(status.T.mono - last->T.mono).count();
  status.NetIO.Up = bytesPerSecond(last->NetTraffic.Sent, now.sentBytes, elapsedNs);
  status.NetIO.Down = bytesPerSecond(last->NetTraffic.Recv, now.recvBytes, elapsedNs);
}

void runNetStep(Status& status, const Status* last) {
  applyNetCounters(status, last, probeNetCounters());
}

}  // namespace yuntai::status
