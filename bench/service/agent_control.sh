# Starting and stopping the agent under test, for the benchmark scripts beside this
# file, which source it. Each sets `agent=` and an EXIT trap that kills "$agent".

# start_agent <binary> [command in front of it, such as prlimit and its options]:
# returns once the agent listens on 1323, ends the script if it never does.
start_agent() {
  local binary=$1
  shift
  "$@" "$binary" >/dev/null 2>&1 &
  agent=$!
  local give_up=$((SECONDS + 30))
  until (exec 3<>/dev/tcp/127.0.0.1/1323) 2>/dev/null; do
    if ! kill -0 "$agent" 2>/dev/null || ((SECONDS > give_up)); then
      echo "$(basename "$0"): $binary ended or did not listen within 30 s" >&2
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
