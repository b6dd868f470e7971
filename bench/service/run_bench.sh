#!/usr/bin/env bash
# The service benchmark: every figure of the built agent beside the floor it cannot beat,
# all from one run, in a private network namespace, and the service's goals checked
# against those floors.
#
# Floors, measured in every round: the naive floor, the system work one sampling cannot
# avoid (the four proc files opened, read and closed, two sysinfo, one statfs), a bare
# loopback ping-pong with the sizes of a status exchange (p50 and its server's CPU per round trip), and a cross-thread round trip
# (two threads, one eventfd each way: p50 and CPU per round trip), the price of sampling
# on a thread other than the one serving connections.
#
# The agent's figures, in every round: GET / throughput at 1, 4, 64 and 256 keep-alive
# connections (wrk), its p50/p99 and its CPU per request; p50 on one connection; a 404's
# p50/p99 on a connection of its own beside 64 connections of GET / (wrk); a lone
# poller's CPU per request alone and when it comes while 16 idle connections are open,
# each after one request of its own. Rounds interleave floors and agents so that all see
# the same machine state; the tables at the end give medians and min-max over rounds,
# ratios taken round by round against the floor of the same round. Once per run, after the rounds: memory, descriptors and threads idle,
# wake-ups while idle, memory per idle connection, and the hostile clients: 4,100 silent
# connections at a 4,096-descriptor limit (is a new client answered, and how fast), 5,000
# stalled 60 KiB heads (memory held, and given back), 1 MiB heads that never end, silent
# clients after a 431, idle connections after a 1 MB request line.
#
# With YUNTAI_BENCH_BASELINE set to another yuntai-agent binary, every round and the
# once-per-run part measure that one too, in fresh processes, and the tables show both,
# with the goals that set the built one against it.
# On a shared machine, YUNTAI_BENCH_SERVER_CPUS and YUNTAI_BENCH_CLIENT_CPUS (taskset
# lists, such as 12,13 and 14) pin each round's agent and floors, and its load
# generators, to cores of their own (the ping-pong may take both);
# YUNTAI_BENCH_PROBE_CPUS, the lone client beside a wrk run (the client cores if unset).
# The hostile lines need an open-files limit above 5,000 for this script's clients; as
# root it raises its own, else a line that cannot be measured says so and is skipped.
# Every probe is bounded in time. A default run takes about 4 minutes (8 with a
# baseline); it wants 2 cores or more and leaves nothing behind.
#
#   bench/service/run_bench.sh <build dir> [seconds per wrk run, default 5] [rounds, default 5]
set -euo pipefail
usage="usage: run_bench.sh <build dir> [seconds per wrk run] [rounds]"
build=$(cd "${1:?$usage}" && pwd)
seconds=${2:-5}
rounds=${3:-5}
baseline=${YUNTAI_BENCH_BASELINE:-}
server_cpus=${YUNTAI_BENCH_SERVER_CPUS:-}
client_cpus=${YUNTAI_BENCH_CLIENT_CPUS:-}
probe_cpus=${YUNTAI_BENCH_PROBE_CPUS:-$client_cpus}
on_server=() on_client=() on_probe=()
[ -z "$server_cpus" ] || on_server=(taskset -c "$server_cpus")
[ -z "$client_cpus" ] || on_client=(taskset -c "$client_cpus")
[ -z "$probe_cpus" ] || on_probe=(taskset -c "$probe_cpus")
# The ping-pong's server and client may take the cores the agent and wrk have.
on_round_trip=("${on_server[@]}")
[ -z "$server_cpus" ] || [ -z "$client_cpus" ] || on_round_trip=(taskset -c "$server_cpus,$client_cpus")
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
# Thousands of client connections open and close in the hostile lines: room for their
# ports in this namespace, which is ours alone.
echo "1024 65535" >/proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true

probe="$build/bench/service/service_probe"
ping_pong="$build/bench/service/ping_pong"
thread_round_trip="$build/bench/service/thread_round_trip"
url=http://127.0.0.1:1323/
ticks_per_second=$(getconf CLK_TCK)
connection_counts=(1 4 64 256)
naive_samples=20000
round_trips=20000
latency_requests=10000
poller_seconds=2
poller_idle_connections=16
silent_connections=4100
silent_limit=4096
stalled_heads=5000
stalled_head_bytes=61440
# What the client side of the hostile lines holds beyond its connections: its own
# descriptors and the new clients it times.
client_descriptors=64
binaries=(built)
declare -A binary_path=([built]="$build/yuntai-agent")
if [ -n "$baseline" ]; then
  binaries+=(baseline)
  binary_path[baseline]=$baseline
fi

# As root, room for the hostile lines' clients; otherwise whatever the hard limit allows.
wanted_files=$((stalled_heads + client_descriptors))
if (($(ulimit -Hn) < wanted_files)); then ulimit -Hn "$wanted_files" 2>/dev/null || true; fi
ulimit -Sn "$(ulimit -Hn)"

records=$(mktemp)
agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; rm -f "$records"' EXIT

source "$(dirname "$0")/agent_control.sh"

# A probe run bounded in time, so that an agent that stops answering cannot hold the run:
# its output, or nothing when it failed or ran out of time.
bounded() {
  local limit=$1
  shift
  timeout "$limit" "$@" || echo "  ($* ended with status $? or ran out of ${limit} s)" >&2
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

# record <round, or "once"> <binary or floor> <key> <value>; an empty value is not kept.
record() { [ -z "$4" ] || echo "$1 $2 $3 $4" >>"$records"; }

# The figure after <label> in a probe's line, e.g. "p50 157.2 us" -> 157.2.
figure_after() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p"; }

ns_to_us() { [ -z "$1" ] || awk -v ns="$1" 'BEGIN { print ns / 1000 }'; }

# The naive floor, in microseconds: service_probe's own loop; status_bench prints the
# same work among its benchmarks (BM_NaiveFloor), should that one be wanted instead, the
# one line to change is here.
naive_floor_us() {
  ns_to_us "$("${on_server[@]}" "$probe" raw "$naive_samples" | figure_after 'cost:')"
}

measure_floors() {
  local round=$1 line naive
  naive=$(naive_floor_us)
  record "$round" floor naive "$naive"
  line=$("${on_round_trip[@]}" "$ping_pong" "$request_bytes" "$answer_bytes" "$round_trips")
  record "$round" floor pp_p50 "$(figure_after p50 <<<"$line")"
  record "$round" floor pp_p99 "$(figure_after p99 <<<"$line")"
  record "$round" floor pp_cpu "$(figure_after 'round trip' <<<"$line")"
  record "$round" floor pp_cpu_server "$(figure_after server <<<"$line")"
  printf '  floors: naive %.1f us; %s\n' "$naive" "$line"
  line=$("${on_server[@]}" "$thread_round_trip" "$round_trips")
  record "$round" floor rt_p50 "$(figure_after p50 <<<"$line")"
  record "$round" floor rt_cpu "$(figure_after 'round trip' <<<"$line")"
  echo "    $line"
}

# One wrk run at <connections> after a second of warm-up; records requests/s, p50, p99
# and the agent's CPU per request answered.
measure_wrk() {
  local round=$1 binary=$2 connections=$3 threads before after output figures
  threads=$((connections < 4 ? connections : 4))
  "${on_client[@]}" wrk -t"$threads" -c"$connections" -d1s "$url" >/dev/null
  before=$(cpu_ticks "$agent")
  output=$("${on_client[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$url")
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
  start_agent "${binary_path[$binary]}" "${on_server[@]}"
  printf '  %s:' "$binary"
  for connections in "${connection_counts[@]}"; do
    measure_wrk "$round" "$binary" "$connections"
  done
  line=$(bounded 60 "${on_client[@]}" "$probe" latency "$latency_requests")
  record "$round" "$binary" lat_p50 "$(figure_after p50 <<<"$line")"
  record "$round" "$binary" lat_p99 "$(figure_after p99 <<<"$line")"
  printf '; one connection p50 %s us' "$(figure_after p50 <<<"$line")"
  line=$(bounded 60 "${on_client[@]}" "$probe" latency "$latency_requests" /nothing)
  record "$round" "$binary" nothing_p50 "$(figure_after p50 <<<"$line")"
  record "$round" "$binary" nothing_p99 "$(figure_after p99 <<<"$line")"
  printf ', /nothing p50 %s us' "$(figure_after p50 <<<"$line")"
  # A 404 on a connection of its own while 64 others keep the sampling queue full: how
  # long the answers handed back keep other connections waiting.
  "${on_client[@]}" wrk -t4 -c64 -d"$((seconds + 2))s" "$url" >/dev/null &
  beside=$!
  sleep 1
  line=$(bounded 60 "${on_probe[@]}" "$probe" latency "$latency_requests" /nothing)
  wait "$beside" || true
  record "$round" "$binary" beside_p50 "$(figure_after p50 <<<"$line")"
  record "$round" "$binary" beside_p99 "$(figure_after p99 <<<"$line")"
  printf ', beside 64 p99 %s us\n' "$(figure_after p99 <<<"$line")"
  line=$(bounded 60 "${on_client[@]}" "$probe" poller "$agent" "$poller_seconds" "$poller_idle_connections" asked)
  record "$round" "$binary" poller_alone "$(figure_after 'alone' <<<"$line")"
  record "$round" "$binary" poller_with "$(figure_after 'connections ([a-z ]*)' <<<"$line")"
  echo "    $line"
  stop_agent
}

# The agent's idle figures, once it has answered one request and settled.
measure_idle() {
  local binary=$1 line limit idle_count
  "$probe" sizes >/dev/null
  sleep 0.5
  record once "$binary" idle_rss "$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$agent/status")"
  record once "$binary" idle_threads "$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$agent/status")"
  record once "$binary" idle_fds "$(find "/proc/$agent/fd" -mindepth 1 | wc -l)"
  echo "  idle after one request: $(grep -E '^(VmRSS|Threads):' "/proc/$agent/status" | tr -s '\t\n ' '  ')" \
    "descriptors $(find "/proc/$agent/fd" -mindepth 1 | wc -l)"
  line=$("$probe" idle "$agent" 5)
  record once "$binary" idle_switches "$(sed -n 's/.*idle: \([0-9]*\).*/\1/p' <<<"$line")"
  echo "  $line"
  # A thousand, or as many as half the open-files limit allows: the agent shares it.
  idle_count=$(((limit = ($(ulimit -Hn) - client_descriptors) / 2) < 1000 ? limit : 1000))
  line=$(bounded 60 "$probe" memory "$agent" "$idle_count")
  record once "$binary" idle_connection_kib "$(sed -n 's/.*KiB: \([0-9.-]*\) KiB each.*/\1/p' <<<"$line")"
  echo "  $line"
}

# clients_fit <connections> <line>: whether this script's clients may hold that many
# connections of their own; says why not.
clients_fit() {
  local limit
  limit=$(ulimit -Hn)
  if (($1 + client_descriptors > limit)); then
    echo "  $2 skipped: its $1 client connections need an open-files limit of" \
      "$(($1 + client_descriptors)), the hard limit here is $limit (run as root, or raise it)"
    return 1
  fi
}

# Silent connections on an agent started at a limit of <silent_limit> descriptors.
measure_silent() {
  local binary=$1 line
  clients_fit "$silent_connections" "silent connections" || return 0
  if (($(ulimit -Hn) < silent_limit)); then
    echo "  silent connections skipped: the agent's limit of $silent_limit descriptors is above" \
      "the hard limit $(ulimit -Hn) (run as root, or raise it)"
    return 0
  fi
  start_agent "${binary_path[$binary]}" prlimit --nofile="$silent_limit:$silent_limit"
  line=$(bounded 60 "$probe" silent "$silent_connections")
  stop_agent
  echo "  at --nofile=$silent_limit: $line"
  if grep -q 'answered 0 of' <<<"$line"; then
    record once "$binary" silent_new_client_ms none
  else
    record once "$binary" silent_new_client_ms "$(sed -n 's/.*answered \([0-9]*\) of \([0-9]*\), slowest in \([0-9.]*\) ms.*/\1 \2 \3/p' <<<"$line" |
      awk '{ print $1 == $2 ? $3 : "some" }')"
  fi
}

measure_stalled_heads() {
  local binary=$1 line
  clients_fit "$stalled_heads" "stalled heads" || return 0
  start_agent "${binary_path[$binary]}"
  line=$(bounded 120 "$probe" heads "$agent" "$stalled_heads" "$stalled_head_bytes")
  stop_agent
  echo "  $line"
  record once "$binary" heads_growth_mib "$(figure_after 'growth' <<<"$line")"
  record once "$binary" heads_after_mib "$(sed -n 's/.* KiB, \([0-9.-]*\) MiB over the start.*/\1/p' <<<"$line")"
}

# Memory, descriptors, wake-ups and hostile clients of one binary; each hostile load on a
# fresh agent, so that none reuses memory another left behind.
measure_once() {
  local binary=$1 mode
  echo "$binary:"
  start_agent "${binary_path[$binary]}"
  measure_idle "$binary"
  stop_agent
  measure_silent "$binary"
  measure_stalled_heads "$binary"
  for mode in stalled refused long-line; do
    clients_fit 1000 "$mode" || continue
    start_agent "${binary_path[$binary]}"
    echo "  $(bounded 120 "$probe" "$mode" "$agent" 1000)"
    stop_agent
  done
}

# The awk functions both tables use: the records, medians and spreads, column layout.
table_functions='
  { value[$1, $2, $3] = $4 }
  function sort(list, n,    i, j, v) {
    for (i = 2; i <= n; ++i) {
      v = list[i]
      for (j = i - 1; j >= 1 && list[j] > v; --j) list[j + 1] = list[j]
      list[j + 1] = v
    }
  }
  function number(v) {
    if (v == int(v)) return sprintf("%d", v)
    if (v >= 100 || v <= -100) return sprintf("%.0f", v)
    if (v >= 10 || v <= -10) return sprintf("%.1f", v)
    return sprintf("%.2f", v)
  }
  function median(list, n) {
    sort(list, n)
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  # median [min-max] of list[1..n], or "-" when empty; sorts the list. A ratio with two
  # decimals, or three when ratio is 3 (where a verdict hangs on it).
  function spread(list, n, ratio,    m, f) {
    if (n == 0) return "-"
    m = median(list, n)
    f = ratio == 3 ? "%.3f" : "%.2f"
    if (ratio) return sprintf(f "x [" f "-" f "]", m, list[1], list[n])
    return number(m) " [" number(list[1]) "-" number(list[n]) "]"
  }
  # The floor of one round for a kind of ratio, for binary b; 0 when there is none.
  function floor_of(kind, r, b,    f) {
    f = "floor"
    if (kind == "naive") return value[r, f, "naive"]
    if (kind == "rate") return value[r, f, "naive"] > 0 ? 1e6 / value[r, f, "naive"] : 0
    if (kind == "cpu_many") return value[r, f, "naive"] + value[r, f, "pp_cpu_server"]
    if (kind == "cpu_one") {
      return value[r, f, "naive"] + value[r, f, "pp_cpu_server"] + value[r, f, "rt_cpu"]
    }
    if (kind == "latency") return value[r, f, "pp_p50"] + value[r, f, "naive"] + value[r, f, "rt_p50"]
    if (kind == "http") return value[r, f, "pp_p50"]
    if (kind == "poller") return value[r, b, "poller_alone"]
    if (kind ~ /^baseline:/) return value[r, "baseline", substr(kind, 10)]
    return 0
  }
  # Fills values[], ratios[] and floors[] over the rounds for one key, binary and kind;
  # sets n, m and nf to their lengths.
  function gather(key, b, kind,    r, f) {
    n = m = nf = 0
    delete values
    delete ratios
    delete floors
    for (r = 1; r <= rounds; ++r) {
      f = kind == "" ? 0 : floor_of(kind, r, b)
      if (f > 0) floors[++nf] = f
      if (!((r, b, key) in value)) continue
      values[++n] = value[r, b, key]
      if (f > 0) ratios[++m] = values[n] / f
    }
  }
  function heading(text) { ++rows; cell[rows, 0] = text }
  function print_cells(columns, numeric,    i, k, line, width) {
    for (i = 0; i <= rows; ++i) {
      if ((i, 0) in cell) continue
      for (k = 1; k <= columns; ++k) if (length(cell[i, k]) > width[k]) width[k] = length(cell[i, k])
    }
    for (i = 0; i <= rows; ++i) {
      if ((i, 0) in cell) { print cell[i, 0]; continue }
      line = sprintf("  %-" width[1] "s", cell[i, 1])
      for (k = 2; k <= columns; ++k) {
        line = line sprintf(k in numeric ? "  %" width[k] "s" : "  %-" width[k] "s", cell[i, k])
      }
      sub(/ +$/, "", line)
      print line
    }
  }
'

# The details: for each figure, median [min-max] over rounds per binary, its ratio to its
# floor taken round by round (the floor of the same round), and the floor itself.
print_table() {
  awk -v rounds="$rounds" -v binaries="${binaries[*]}" -v sizes="$request_bytes B / $answer_bytes B" \
    "$table_functions"'
    function row(label, key, kind, floor_label,    b) {
      ++rows
      cell[rows, 1] = label
      for (b = 1; b <= nbin; ++b) {
        gather(key, bin[b], kind)
        cell[rows, 2 * b] = spread(values, n, 0)
        cell[rows, 2 * b + 1] = m ? spread(ratios, m, 1) : ""
      }
      if (kind == "") return
      gather(key, "floor", kind)
      cell[rows, columns] = floor_label (nf ? " " spread(floors, nf, 0) : "")
    }
    function floor_row(label, key,    r, n, values) {
      ++rows
      cell[rows, 1] = label
      n = 0
      for (r = 1; r <= rounds; ++r) if ((r, "floor", key) in value) values[++n] = value[r, "floor", key]
      cell[rows, columns] = spread(values, n, 0)
    }
    END {
      nbin = split(binaries, bin, " ")
      columns = 2 * nbin + 2
      cell[0, 1] = "figure"
      for (b = 1; b <= nbin; ++b) {
        cell[0, 2 * b] = bin[b]
        cell[0, 2 * b + 1] = "/ floor"
        numeric[2 * b] = numeric[2 * b + 1] = 1
      }
      cell[0, columns] = "floor"
      heading("floors")
      floor_row("naive sample (files opened, read and closed), us", "naive")
      floor_row("ping-pong " sizes " p50, us", "pp_p50")
      floor_row("ping-pong p99, us", "pp_p99")
      floor_row("ping-pong CPU per round trip (server+client), us", "pp_cpu")
      floor_row("ping-pong CPU per round trip, server only, us", "pp_cpu_server")
      floor_row("thread round trip p50, us", "rt_p50")
      floor_row("thread round trip CPU (both threads), us", "rt_cpu")
      heading("one connection (wrk -t1; p50/p99 from service_probe)")
      row("GET / requests/s", "rps_c1", "rate", "1/naive")
      row("GET / CPU per request, us", "cpu_c1", "naive", "naive")
      row("GET / CPU per request, us", "cpu_c1", "cpu_one", "naive+ping-pong server+round trip CPU")
      row("GET / p50 (service_probe), us", "lat_p50", "latency", "ping-pong p50+naive+round trip p50")
      row("GET / p99 (service_probe), us", "lat_p99", "", "")
      row("GET /nothing p50, us", "nothing_p50", "http", "ping-pong p50")
      row("GET /nothing p99, us", "nothing_p99", "", "")
      row("GET /nothing beside 64 connections of GET /, p50, us", "beside_p50", "", "")
      row("GET /nothing beside 64 connections of GET /, p99, us", "beside_p99", "", "")
      row("lone poller CPU per request, us", "poller_alone", "naive", "naive")
      row("the same with idle connections open, us", "poller_with", "poller", "the poller alone, row above")
      split("4 64 256", many, " ")
      for (i = 1; i <= 3; ++i) {
        c = many[i]
        heading(c " connections (wrk -t" (c < 4 ? c : 4) ")")
        row("GET / requests/s", "rps_c" c, "rate", "1/naive")
        row("GET / CPU per request, us", "cpu_c" c, "naive", "naive")
        row("GET / CPU per request, us", "cpu_c" c, "cpu_many", "naive+ping-pong server CPU")
        row("GET / p50 (wrk), us", "p50_c" c, "", "")
        row("GET / p99 (wrk), us", "p99_c" c, "", "")
      }
      print_cells(columns, numeric)
    }' "$records"
}

# The goals: each figure against its floor, the ratio (median over rounds of the ratio to
# the same round's floor) against the goal's bound, and whether the median meets it.
# Figures measured once are set against a fixed bound.
print_goals() {
  awk -v rounds="$rounds" -v binaries="${binaries[*]}" -v idle_open="$poller_idle_connections" \
    -v silent="$silent_connections" -v silent_limit="$silent_limit" -v heads="$stalled_heads" \
    -v head_bytes="$stalled_head_bytes" "$table_functions"'
    function verdict(x, at_least, bound) {
      return (at_least ? x >= bound : x <= bound) ? "met" : "NOT MET"
    }
    # A goal on a ratio to a floor of the same round.
    function ratio_goal(label, key, kind, floor_label, at_least, bound,    b, r) {
      for (b = 1; b <= nbin; ++b) {
        ++rows
        cell[rows, 1] = b == 1 ? label : ""
        cell[rows, 2] = bin[b]
        gather(key, bin[b], kind)
        cell[rows, 3] = spread(values, n, 0)
        cell[rows, 4] = floor_label " " spread(floors, nf, 0)
        cell[rows, 5] = m ? spread(ratios, m, 3) : "-"
        cell[rows, 6] = (at_least ? ">= " : "<= ") bound "x"
        cell[rows, 7] = m ? verdict(median(ratios, m), at_least, bound) : "not measured"
      }
    }
    # A goal on a figure measured once, against a fixed bound.
    function fixed_goal(label, key, unit, scale, bound,    b, k, x) {
      for (b = 1; b <= nbin; ++b) {
        ++rows
        cell[rows, 1] = b == 1 ? label : ""
        cell[rows, 2] = bin[b]
        k = "once" SUBSEP bin[b] SUBSEP key
        cell[rows, 4] = cell[rows, 5] = "-"
        cell[rows, 6] = "<= " number(bound) unit
        if (!(k in value)) { cell[rows, 3] = "-"; cell[rows, 7] = "not measured"; continue }
        x = value[k]
        if (x == "none" || x == "some") {
          cell[rows, 3] = x == "none" ? "none answered" : "not all answered"
          cell[rows, 7] = "NOT MET"
          continue
        }
        cell[rows, 3] = number(x * scale) unit
        cell[rows, 7] = verdict(x * scale, 0, bound)
      }
    }
    END {
      nbin = split(binaries, bin, " ")
      split("goal binary figure floor ratio bound verdict", top, " ")
      for (k = 1; k <= 7; ++k) cell[0, k] = top[k]
      numeric[3] = numeric[5] = 1
      ratio_goal("throughput, 64 connections, req/s", "rps_c64", "rate", "1/naive", 1, 0.9)
      ratio_goal("throughput, 256 connections, req/s", "rps_c256", "rate", "1/naive", 1, 0.9)
      ratio_goal("CPU per GET /, 64 connections, us", "cpu_c64", "cpu_many",
                 "naive+pp server", 0, 0.9)
      ratio_goal("CPU per GET /, one connection, us", "cpu_c1", "cpu_one",
                 "naive+pp server+rt", 0, 1.3)
      ratio_goal("p50, one connection, us", "lat_p50", "latency", "pp+naive+rt", 0, 1.15)
      ratio_goal("lone poller CPU, " idle_open " idle keep-alive connections open, us", "poller_with",
                 "poller", "alone", 0, 1.15)
      if (binaries ~ /baseline/) {
        ratio_goal("GET / requests/s, 4 connections", "rps_c4", "baseline:rps_c4", "baseline", 1, 1)
        ratio_goal("GET / p50, one connection, us", "lat_p50", "baseline:lat_p50", "baseline", 0, 1.05)
        ratio_goal("CPU per GET /, one connection, us", "cpu_c1", "baseline:cpu_c1", "baseline", 0,
                   1.05)
        ratio_goal("GET /nothing p99 beside 64 connections of GET /, us", "beside_p99",
                   "baseline:beside_p99", "baseline", 0, 1.5)
      }
      fixed_goal("idle RSS", "idle_rss", " MiB", 1 / 1024, 4)
      fixed_goal("idle wake-ups (context switches in 5 s)", "idle_switches", "", 1, 0)
      fixed_goal("idle descriptors", "idle_fds", "", 1, 12)
      fixed_goal("idle threads", "idle_threads", "", 1, 2)
      fixed_goal("RSS per idle connection (up to 1000 open)", "idle_connection_kib", " KiB", 1, 8)
      # A silent connection is taken only once silent for 1 s: that and 2 s.
      fixed_goal(silent " silent connections at --nofile=" silent_limit ": new client answered in",
                 "silent_new_client_ms", " ms", 1, 3000)
      budget = 64 + heads * 8 / 1024 + 4
      fixed_goal(heads " stalled " head_bytes / 1024 " KiB heads: RSS growth (64 MiB + " heads \
                 " x 8 KiB + 4 MiB)", "heads_growth_mib", " MiB", 1, budget)
      fixed_goal("  and once they left, over the start", "heads_after_mib", " MiB", 1, 40)
      print_cells(7, numeric)
    }' "$records"
}

# The sizes of a real status exchange, for the ping-pong.
start_agent "${binary_path[built]}"
sizes=$("$probe" sizes)
stop_agent
request_bytes=$(sed -n 's/.*request \([0-9]*\) bytes.*/\1/p' <<<"$sizes")
answer_bytes=$(sed -n 's/.*answer \([0-9]*\) bytes.*/\1/p' <<<"$sizes")

# About 6 s of floors per round; per agent five wrk runs with their warm-up (one beside a
# latency run), two more latency runs, the lone poller and its start, some 17 s beside wrk; once per run about 60 s for
# each binary.
estimate=$((rounds * (6 + ${#binaries[@]} * (5 * (seconds + 1) + 17)) + 60 * ${#binaries[@]}))
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binaries: ${binaries[*]} (built: ${binary_path[built]}${baseline:+, baseline: $baseline})"
echo "$sizes; $rounds rounds of ${seconds} s wrk runs: about $((estimate / 60)) min $((estimate % 60)) s"
echo "open-files limit of the clients: $(ulimit -Hn)"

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

echo "memory, descriptors, wake-ups and hostile clients, once:"
for binary in "${binaries[@]}"; do
  measure_once "$binary"
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "medians [min-max] over $rounds rounds; \"/ floor\" is the ratio to the floor of the same round"
print_table
echo
echo "goals: the median of the per-round ratios against the bound"
print_goals
