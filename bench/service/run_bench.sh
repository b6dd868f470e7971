#!/usr/bin/env bash
# The service benchmark: starts the built agent in a private network namespace and
# measures, in one run, the raw sampling cost, GET / throughput over 64 keep-alive
# connections (wrk), latency on one connection, memory and idle wake-ups.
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
"$build/yuntai-agent" >/dev/null 2>&1 &
agent=$!
trap 'kill $agent' EXIT
until (exec 3<>/dev/tcp/127.0.0.1/1323) 2>/dev/null; do sleep 0.1; done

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
