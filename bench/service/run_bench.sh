#!/usr/bin/env bash
# The service benchmark: every figure of the built agent beside the floor it cannot beat,
# all from one run, in a private network namespace. The floors: the naive sample (four
# /proc files opened, read and closed, two sysinfo, one statfs) and a bare loopback
# ping-pong with the sizes of a status exchange. The agent's figures: GET / throughput at
# 1, 4, 64 and 256 keep-alive connections (wrk), its p50/p99, and its CPU per request.
# Rounds interleave floors and agents so that all see the same machine state; the table
# at the end gives medians and min-max over rounds. With YUNTAI_BENCH_BASELINE set to
# another yuntai-agent binary, each round measures that one too, in a fresh process, and
# the table shows both. Once per run, after the rounds: memory idle and per idle
# connection, wake-ups while idle, and what hostile clients cost in memory.
#
#   bench/service/run_bench.sh <build dir> [seconds per wrk run, default 5] [rounds, default 5]
set -euo pipefail
usage="usage: run_bench.sh <build dir> [seconds per wrk run] [rounds]"
build=$(cd "${1:?$usage}" && pwd)
seconds=${2:-5}
rounds=${3:-5}
baseline=${YUNTAI_BENCH_BASELINE:-}
[[ $seconds =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
command -v wrk >/dev/null || { echo "run_bench.sh: needs wrk (scripts/setup --bench)" >&2; exit 2; }
if [ -n "$baseline" ]; then
  baseline=$(realpath "$baseline")
  [ -x "$baseline" ] || { echo "run_bench.sh: baseline $baseline is not executable" >&2; exit 2; }
fi
if [ "${YUNTAI_BENCH_INSIDE:-}" != 1 ]; then
  isolate=(unshare -rn)
  [ "$(id -u)" = 0 ] && isolate=(unshare -n)
  exec env YUNTAI_BENCH_INSIDE=1 YUNTAI_BENCH_BASELINE="$baseline" "${isolate[@]}" \
    "$0" "$build" "$seconds" "$rounds"
fi
ip link set lo up

probe="$build/bench/service/service_probe"
ping_pong="$build/bench/service/ping_pong"
url=http://127.0.0.1:1323/
ticks_per_second=$(getconf CLK_TCK)
connection_counts=(1 4 64 256)
naive_samples=20000
round_trips=20000
latency_requests=10000
binaries=(built)
declare -A binary_path=([built]="$build/yuntai-agent")
if [ -n "$baseline" ]; then
  binaries+=(baseline)
  binary_path[baseline]=$baseline
fi

records=$(mktemp)
agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; rm -f "$records"' EXIT

start_agent() {
  "$1" >/dev/null 2>&1 &
  agent=$!
  until (exec 3<>/dev/tcp/127.0.0.1/1323) 2>/dev/null; do
    if ! kill -0 "$agent" 2>/dev/null; then
      echo "run_bench.sh: $1 ended before it listened" >&2
      exit 1
    fi
    sleep 0.05
  done
}

stop_agent() {
  kill "$agent"
  wait "$agent" 2>/dev/null || true
  agent=
}

# utime + stime of the whole process (all its threads), in clock ticks: fields 14 and 15
# of /proc/PID/stat, counted after the command name, which may hold blanks.
cpu_ticks() {
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  set -- $stat
  echo $((${12} + ${13}))
}

# record <round> <binary or floor> <key> <value>
record() { echo "$1 $2 $3 $4" >>"$records"; }

# The figure after <label> in a probe's line, e.g. "p50 157.2 us" -> 157.2.
figure_after() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p"; }

measure_floors() {
  local round=$1 line naive
  line=$("$probe" raw "$naive_samples")
  naive=$(figure_after 'cost:' <<<"$line")
  record "$round" floor naive "$(awk -v ns="$naive" 'BEGIN { print ns / 1000 }')"
  line=$("$ping_pong" "$request_bytes" "$answer_bytes" "$round_trips")
  record "$round" floor pp_p50 "$(figure_after p50 <<<"$line")"
  record "$round" floor pp_p99 "$(figure_after p99 <<<"$line")"
  record "$round" floor pp_cpu "$(figure_after 'round trip' <<<"$line")"
  record "$round" floor pp_cpu_server "$(figure_after server <<<"$line")"
  printf '  floors: naive %.1f us; %s\n' "$(awk -v ns="$naive" 'BEGIN { print ns / 1000 }')" \
    "$line"
}

# One wrk run at <connections> after a second of warm-up; records requests/s, p50, p99
# and the agent's CPU per request answered.
measure_wrk() {
  local round=$1 binary=$2 connections=$3 threads before after output figures
  threads=$((connections < 4 ? connections : 4))
  wrk -t"$threads" -c"$connections" -d1s "$url" >/dev/null
  before=$(cpu_ticks "$agent")
  output=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$url")
  after=$(cpu_ticks "$agent")
  if grep -qE 'Socket errors|Non-2xx' <<<"$output"; then
    echo "  $binary, $connections connections: $(grep -E 'Socket errors|Non-2xx' <<<"$output")"
  fi
  figures=$(awk -v ticks=$((after - before)) -v hz="$ticks_per_second" '
    function micros(v) {
      if (v ~ /us$/) return v + 0
      if (v ~ /ms$/) return v * 1000
      if (v ~ /m$/) return v * 60e6
      return v * 1e6
    }
    $1 == "50%" { p50 = micros($2) }
    $1 == "99%" { p99 = micros($2) }
    / requests in / { requests = $1 }
    $1 == "Requests/sec:" { rate = $2 }
    END { printf "%s %s %s %s", rate, p50, p99, ticks * 1e6 / hz / requests }' <<<"$output")
  set -- $figures
  record "$round" "$binary" "rps_c$connections" "$1"
  record "$round" "$binary" "p50_c$connections" "$2"
  record "$round" "$binary" "p99_c$connections" "$3"
  record "$round" "$binary" "cpu_c$connections" "$4"
  printf ' c%s %.0f/s %.0f us/req' "$connections" "$1" "$4"
}

measure_agent() {
  local round=$1 binary=$2 connections line
  start_agent "${binary_path[$binary]}"
  printf '  %s:' "$binary"
  for connections in "${connection_counts[@]}"; do
    measure_wrk "$round" "$binary" "$connections"
  done
  line=$("$probe" latency "$latency_requests")
  record "$round" "$binary" lat_p50 "$(figure_after p50 <<<"$line")"
  record "$round" "$binary" lat_p99 "$(figure_after p99 <<<"$line")"
  printf '; one connection p50 %s us' "$(figure_after p50 <<<"$line")"
  line=$("$probe" latency "$latency_requests" /nothing)
  record "$round" "$binary" nothing_p50 "$(figure_after p50 <<<"$line")"
  record "$round" "$binary" nothing_p99 "$(figure_after p99 <<<"$line")"
  printf ', /nothing p50 %s us\n' "$(figure_after p50 <<<"$line")"
  stop_agent
}

# Memory, wake-ups and hostile clients of one binary; each hostile load on a fresh agent,
# so that none reuses memory another left behind.
measure_once() {
  local binary=$1 mode
  echo "$binary:"
  start_agent "${binary_path[$binary]}"
  "$probe" memory "$agent" 1000
  sleep 1  # the agent lets the 1000 connections go first; idle starts after that
  "$probe" idle "$agent" 5
  grep -E '^(Rss|Pss):' "/proc/$agent/smaps_rollup"
  for mode in stalled refused long-line; do
    stop_agent
    start_agent "${binary_path[$binary]}"
    "$probe" "$mode" "$agent" 1000
  done
  stop_agent
}

# The table: for each figure, median [min-max] over rounds per binary, its ratio to its
# floor taken round by round (the floor of the same round), and the floor itself.
print_table() {
  awk -v rounds="$rounds" -v binaries="${binaries[*]}" -v sizes="$request_bytes B / $answer_bytes B" '
    { value[$1, $2, $3] = $4 }
    function sort(list, n,    i, j, v) {
      for (i = 2; i <= n; ++i) {
        v = list[i]
        for (j = i - 1; j >= 1 && list[j] > v; --j) list[j + 1] = list[j]
        list[j + 1] = v
      }
    }
    function number(v) {
      if (v >= 100 || v <= -100) return sprintf("%.0f", v)
      if (v >= 10 || v <= -10) return sprintf("%.1f", v)
      return sprintf("%.2f", v)
    }
    # median [min-max] of list[1..n], or "-" when empty.
    function spread(list, n, ratio,    median, f) {
      if (n == 0) return "-"
      sort(list, n)
      median = n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
      if (ratio) return sprintf("%.2fx [%.2f-%.2f]", median, list[1], list[n])
      return number(median) " [" number(list[1]) "-" number(list[n]) "]"
    }
    # The floor of one round for a kind of ratio; 0 when the figure has none.
    function floor_of(kind, r) {
      if (kind == "naive") return value[r, "floor", "naive"]
      if (kind == "rate") return 1e6 / value[r, "floor", "naive"]
      if (kind == "latency") return value[r, "floor", "pp_p50"] + value[r, "floor", "naive"]
      if (kind == "cpu_pp") return value[r, "floor", "naive"] + value[r, "floor", "pp_cpu"]
      if (kind == "cpu_pp_server") {
        return value[r, "floor", "naive"] + value[r, "floor", "pp_cpu_server"]
      }
      if (kind == "http") return value[r, "floor", "pp_p50"]
      return 0
    }
    function row(label, key, kind, floor_label,    b, r, n, m, f, values, ratios, floors) {
      ++rows
      cell[rows, 1] = label
      for (b = 1; b <= nbin; ++b) {
        n = m = 0
        delete values
        delete ratios
        for (r = 1; r <= rounds; ++r) {
          if (!((r, bin[b], key) in value)) continue
          values[++n] = value[r, bin[b], key]
          f = floor_of(kind, r)
          if (f > 0) ratios[++m] = values[n] / f
        }
        cell[rows, 2 * b] = spread(values, n, 0)
        cell[rows, 2 * b + 1] = m ? spread(ratios, m, 1) : ""
      }
      if (kind == "") { cell[rows, 2 * nbin + 2] = ""; return }
      n = 0
      delete floors
      for (r = 1; r <= rounds; ++r) if ((r, "floor", "naive") in value) floors[++n] = floor_of(kind, r)
      cell[rows, 2 * nbin + 2] = floor_label " " spread(floors, n, 0)
    }
    function floor_row(label, key,    r, n, values) {
      ++rows
      cell[rows, 1] = label
      n = 0
      for (r = 1; r <= rounds; ++r) if ((r, "floor", key) in value) values[++n] = value[r, "floor", key]
      cell[rows, columns] = spread(values, n, 0)
    }
    function heading(text) { ++rows; cell[rows, 0] = text }
    END {
      nbin = split(binaries, bin, " ")
      columns = 2 * nbin + 2
      cell[0, 1] = "figure"
      for (b = 1; b <= nbin; ++b) { cell[0, 2 * b] = bin[b]; cell[0, 2 * b + 1] = "/ floor" }
      cell[0, columns] = "floor"
      for (r = 1; r <= rounds; ++r) {
        if ((r, "floor", "naive") in value) value[r, "floor", "rate"] = 1e6 / value[r, "floor", "naive"]
      }
      heading("floors")
      floor_row("naive sample, us", "naive")
      floor_row("naive rate 1/naive, samples/s", "rate")
      floor_row("ping-pong " sizes " p50, us", "pp_p50")
      floor_row("ping-pong p99, us", "pp_p99")
      floor_row("ping-pong CPU per round trip (server+client), us", "pp_cpu")
      floor_row("ping-pong CPU per round trip, server only, us", "pp_cpu_server")
      heading("one connection (wrk -t1; p50/p99 from service_probe)")
      row("GET / requests/s", "rps_c1", "rate", "1/naive")
      row("GET / CPU per request, us", "cpu_c1", "naive", "naive")
      row("GET / CPU per request, us", "cpu_c1", "cpu_pp", "naive+ping-pong CPU")
      row("GET / CPU per request, us", "cpu_c1", "cpu_pp_server", "naive+ping-pong server CPU")
      row("GET / p50 (service_probe), us", "lat_p50", "latency", "ping-pong p50+naive")
      row("GET / p99 (service_probe), us", "lat_p99", "", "")
      row("GET /nothing p50, us", "nothing_p50", "http", "ping-pong p50")
      row("GET /nothing p99, us", "nothing_p99", "", "")
      split("4 64 256", many, " ")
      for (i = 1; i <= 3; ++i) {
        c = many[i]
        heading(c " connections (wrk -t" (c < 4 ? c : 4) ")")
        row("GET / requests/s", "rps_c" c, "rate", "1/naive")
        row("GET / CPU per request, us", "cpu_c" c, "naive", "naive")
        row("GET / p50 (wrk), us", "p50_c" c, "", "")
        row("GET / p99 (wrk), us", "p99_c" c, "", "")
      }
      for (i = 0; i <= rows; ++i) {
        if ((i, 0) in cell) continue
        for (k = 1; k <= columns; ++k) if (length(cell[i, k]) > width[k]) width[k] = length(cell[i, k])
      }
      for (i = 0; i <= rows; ++i) {
        if ((i, 0) in cell) { print cell[i, 0]; continue }
        line = sprintf("  %-" width[1] "s", cell[i, 1])
        for (k = 2; k < columns; ++k) line = line sprintf("  %" width[k] "s", cell[i, k])
        line = line "  " cell[i, columns]
        sub(/ +$/, "", line)
        print line
      }
    }' "$records"
}

# The sizes of a real status exchange, for the ping-pong.
start_agent "${binary_path[built]}"
sizes=$("$probe" sizes)
stop_agent
request_bytes=$(sed -n 's/.*request \([0-9]*\) bytes.*/\1/p' <<<"$sizes")
answer_bytes=$(sed -n 's/.*answer \([0-9]*\) bytes.*/\1/p' <<<"$sizes")

# About 3 s of floors per round, per agent four wrk runs with their warm-up, two latency
# runs and its start; once per run about 20 s for each binary.
estimate=$((rounds * (3 + ${#binaries[@]} * (4 * (seconds + 1) + 6)) + 20 * ${#binaries[@]}))
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binaries: ${binaries[*]} (built: ${binary_path[built]}${baseline:+, baseline: $baseline})"
echo "$sizes; $rounds rounds of ${seconds} s wrk runs: about $((estimate / 60)) min $((estimate % 60)) s"

for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds"
  measure_floors "$round"
  # Alternate the order of the binaries, so that neither always runs first.
  order=("${binaries[@]}")
  if ((round % 2 == 0 && ${#binaries[@]} == 2)); then order=(baseline built); fi
  for binary in "${order[@]}"; do
    measure_agent "$round" "$binary"
  done
done

echo "memory, wake-ups and hostile clients, once:"
for binary in "${binaries[@]}"; do
  measure_once "$binary"
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "medians [min-max] over $rounds rounds; \"/ floor\" is the ratio to the floor of the same round"
print_table
