#!/usr/bin/env bash
# The service benchmark: starts the built agent in a private network namespace and
# measures, in one run, the raw sampling cost, GET / throughput over 64 keep-alive
# connections (wrk), latency on one connection, memory and idle wake-ups; last, what
# hostile clients cost in memory (stalled 1 MiB heads, silent clients after a 431, idle
# connections after a 1 MB request line).
#
#   bench/service/run_bench.sh <build dir> [wrk seconds]
set -euo pipefail
build=$(cd "${1:?usage: run_bench.sh <build dir> [seconds]}" && pwd)
seconds=${2:-10}
if [ "${YUNTAI_BENCH_INSIDE:-}" != 1 ]; then
  exec env YUNTAI_BENCH_INSIDE=1 unshare -rn "$0" "$build" "$seconds"
fi
ip link set lo up
probe="$build/bench/service/service_probe"
agent=
start_agent() {
  "$build/yuntai-agent" >/dev/null 2>&1 &
  agent=$!
  until (exec 3<>/dev/tcp/127.0.0.1/1323) 2>/dev/null; do sleep 0.1; done
}
stop_agent() {
  kill "$agent"
  wait "$agent" 2>/dev/null || true
}
trap 'kill $agent 2>/dev/null || true' EXIT
start_agent

"$probe" memory "$agent" 1000
"$probe" idle "$agent" 5
"$probe" raw 20000
wrk -t4 -c64 -d"${seconds}s" --latency http://127.0.0.1:1323/ | sed -n '1,12p;/Requests\/sec/p' &
sleep $((seconds / 2))
echo "during the load: $("$probe" raw 5000)"
wait %%
"$probe" raw 20000
"$probe" latency 20000
"$probe" latency 20000 /nothing   # the floor: the same round trip without sampling
grep -E '^(Rss|Pss)' "/proc/$agent/smaps_rollup"

# Each hostile load on a fresh agent, so that none reuses memory another left behind.
for mode in stalled refused long-line; do
  stop_agent
  start_agent
  "$probe" "$mode" "$agent" 1000
done
