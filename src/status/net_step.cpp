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

Failure open_failure(const ProcPath& path, int errnum) {
  std::string text = "open ";
  text.append(path.view());
  text += ": ";
  text += system_error_text(errnum);
  return Failure{std::move(text)};
}

}  // namespace

Result<std::optional<NetCounters>> probe_net_counters() {
  const ProcPath path("net/dev");
  if (!path.fits()) return open_failure(path, ENAMETOOLONG);
  const ProcFile file(path.c_str());
  if (!file.is_open()) return open_failure(path, file.open_error());
  LineReader lines(file.fd());
  NetDevParser parser;
  if (auto failure = feed_lines(lines, parser)) return std::move(*failure);
  const Result<NetCounters> totals = parser.finish();
  if (!totals.ok()) return Failure{totals.error()};
  return std::optional<NetCounters>{totals.value()};
}

std::uint64_t bytes_per_second(std::uint64_t before, std::uint64_t now, std::int64_t elapsed_ns) {
  if (now < before || elapsed_ns <= 0) return 0;
  const double seconds = static_cast<double>(elapsed_ns) / kNanosPerSecond;
  const double rate = static_cast<double>(now - before) / seconds;
  // A jump of the counters over a nanosecond could exceed the field; converting such
  // a double would be undefined.
  if (rate >= kTwoTo64) return UINT64_MAX;
  return static_cast<std::uint64_t>(rate);
}

void apply_net_counters(Status& status, const Status* last,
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
  status.NetTraffic.Sent = now.sent_bytes;
  status.NetTraffic.Recv = now.recv_bytes;
  status.NetTraffic.SentM = bytes_to_mib(now.sent_bytes);
  status.NetTraffic.RecvM = bytes_to_mib(now.recv_bytes);
  if (last == nullptr) return;

  const std::int64_t elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(status.T.mono - last->T.mono).count();
  status.NetIO.Up = bytes_per_second(last->NetTraffic.Sent, now.sent_bytes, elapsed_ns);
  status.NetIO.Down = bytes_per_second(last->NetTraffic.Recv, now.recv_bytes, elapsed_ns);
}

void run_net_step(Status& status, const Status* last) {
  apply_net_counters(status, last, probe_net_counters());
}

}  // namespace yuntai::status
