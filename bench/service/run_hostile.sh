#!/usr/bin/env bash
# The hostile lines of the service benchmark for the rule that makes room at the
# open-files limit, each in a fresh agent in a private network namespace, and beside
# the same line of another build when YUNTAI_BENCH_BASELINE names its yuntai-agent:
#
# - 5,000 honest GET / at once at a 4,096-descriptor limit, and 100 at a limit of 64:
#   how many answered, how many closed unanswered;
# - a kept-alive poller asking once a second under a reconnect churn from 2 processes
#   that hold more connections than the slots, and under a flood of three GET / and a
#   reset from 2 processes: failed polls, p50 and p99;
# - keep-busy floods of 4,090 connections each asking every 1.0 to 1.9 s, from one
#   address, from 4,000 addresses in 16 /24s and in 4,000 /24s, with three honest
#   clients from another /24 (and, for the first, from the flood's own): a poller
#   connected before the flood, a fresh connection each second, and one newcomer;
# - a silent churn from 2 processes each holding 4,200 connections and reopening every
#   one closed, more than the slots and the backlog hold, with the same three honest
#   clients from another /24;
# - a new client behind 4,100 silent connections (service_probe silent);
# - 4,096 slow readers that pipeline and never read: kernel memory in the agent's own
#   sockets as `ss -tm` counts it, and the agent's RSS.
#
# Its clients want an open-files limit above 8,500: as root it raises its own, else a
# line that cannot be run is skipped with a word. About 2 minutes per binary.
#
#   bench/service/run_hostile.sh <build dir> [seconds per poller line, default 20]
set -euo pipefail
usage="usage: run_hostile.sh <build dir> [seconds per poller line]"
build=$(cd "${1:?$usage}" && pwd)
seconds=${2:-20}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
baseline=${YUNTAI_BENCH_BASELINE:-}
[ -z "$baseline" ] || baseline=$(realpath "$baseline")
if [ "${YUNTAI_BENCH_INSIDE:-}" != 1 ]; then
  isolate=(unshare -rn)
  [ "$(id -u)" = 0 ] && isolate=(unshare -n)
  exec env YUNTAI_BENCH_INSIDE=1 YUNTAI_BENCH_BASELINE="$baseline" "${isolate[@]}" \
    "$0" "$build" "$seconds"
fi
ip link set lo up
echo "1024 65535" >/proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
hostile="$build/bench/service/hostile_probe"
probe="$build/bench/service/service_probe"
limit=4096
wanted_files=8600
if (($(ulimit -Hn) < wanted_files)); then ulimit -Hn "$wanted_files" 2>/dev/null || true; fi
ulimit -Sn "$(ulimit -Hn)"

agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true' EXIT

source "$(dirname "$0")/agent_control.sh"
# Connections of the line before leave the namespace's ports before the next.
stop_and_settle() {
  stop_agent
  sleep 2
}

# line <binary> <limit> <command...>: a fresh agent at <limit> descriptors, the command
# bounded in time.
line() {
  local binary=$1 files=$2
  shift 2
  start_agent "$binary" prlimit --nofile="$files:$files"
  timeout 180 "$@" || echo "  ($* ended with status $? or ran out of time)"
  stop_and_settle
}

run_lines() {
  local binary=$1
  if (($(ulimit -Hn) < wanted_files)); then
    echo "  skipped: these clients need an open-files limit of $wanted_files"
    return
  fi
  echo "  at --nofile=$limit: $(line "$binary" "$limit" "$hostile" burst 5000)"
  echo "  at --nofile=64: $(line "$binary" 64 "$hostile" burst 100)"
  local flood
  for flood in "1 127.2.0" "1 127.1.0" "16 127.200.0" "4000 127.200.0"; do
    # shellcheck disable=SC2086 # the flood's /24s and the honest clients' /24
    echo "  at --nofile=$limit: $(line "$binary" "$limit" "$hostile" keep-busy "$seconds" 4090 $flood)"
  done
  echo "  at --nofile=$limit: $(line "$binary" "$limit" "$hostile" silent-churn "$seconds" 4200)"
  echo "  at --nofile=$limit: $(line "$binary" "$limit" "$hostile" churn "$seconds" 2100)"
  echo "  at --nofile=$limit: $(line "$binary" "$limit" "$hostile" reset-flood "$seconds")"
  echo "  at --nofile=$limit: $(line "$binary" "$limit" "$probe" silent 4100)"
  start_agent "$binary" prlimit --nofile="$limit:$limit"
  echo "  at --nofile=$limit: $(timeout 180 "$hostile" slow "$agent" 4096)"
  stop_and_settle
}

echo "hostile lines, built ($build/yuntai-agent):"
run_lines "$build/yuntai-agent"
if [ -n "$baseline" ]; then
  echo "hostile lines, baseline ($baseline):"
  run_lines "$baseline"
fi
