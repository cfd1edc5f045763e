# shellcheck shell=sh
# Sourced by the benchmark scripts (POSIX sh): the private network namespace
# every run happens in, and the programs under test started on its loopback,
# waited for and stopped again.
#
#   here=$(cd "$(dirname "$0")" && pwd)
#   . "$here/lib.sh"
#   bench_enter_netns "$@"
#   trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM
#
# Helper variables all start with bench_, out of the scripts' way.

# Runs the calling script again inside a new user and network namespace,
# with its arguments, and brings loopback up there: nothing the script starts
# can reach beyond this machine. The mark is the process id, which both execs
# keep, so a bench script started by another one still gets its own namespace.
bench_enter_netns() {
  if [ "${BENCH_NETNS_PID:-}" != "$$" ]; then
    BENCH_NETNS_PID=$$ exec unshare -rn "$0" "$@"
  fi
  ip link set lo up
}

# Processes started through this file and not yet stopped.
bench_pids=""

# bench_wait_for_url URL [TRIES]: true once URL answers, asked every 0.05 s
# at most TRIES times (200 by default).
bench_wait_for_url() {
  bench_tries=0
  until curl -s -o /dev/null --noproxy '*' "$1"; do
    bench_tries=$((bench_tries + 1))
    [ "$bench_tries" -lt "${2:-200}" ] || return 1
    sleep 0.05
  done
}

# bench_start_server BINARY PORT LOG: starts BINARY, a local_server with its
# web/ and data/ folders beside it, on 127.0.0.1:PORT with its output to LOG,
# and waits until it answers; bench_server_pid is then its process id. Ends
# the script, showing the log, when it never answers.
bench_start_server() {
  "$1" --no-browser --host 127.0.0.1 --port "$2" >"$3" 2>&1 &
  bench_server_pid=$!
  bench_pids="$bench_pids $bench_server_pid"
  bench_wait_for_url "http://127.0.0.1:$2/api/health" ||
    { echo "server did not start: $(cat "$3")" >&2; exit 1; }
}

# bench_start_simulator BINARY DIR [ARGUMENT...]: starts the device simulator
# BINARY with the arguments, its output to DIR/sim.out and DIR/sim.err, and
# waits (20 s at most) until it says it is ready; bench_simulator_pid is then
# its process id. Ends the script, showing the errors, when it never is.
bench_start_simulator() {
  bench_binary=$1 bench_dir=$2
  shift 2
  : >"$bench_dir/sim.out"
  "$bench_binary" "$@" >"$bench_dir/sim.out" 2>"$bench_dir/sim.err" &
  bench_simulator_pid=$!
  bench_pids="$bench_pids $bench_simulator_pid"
  bench_tries=0
  until grep -q ready "$bench_dir/sim.out"; do
    bench_tries=$((bench_tries + 1))
    [ "$bench_tries" -lt 400 ] ||
      { echo "simulator did not start: $(cat "$bench_dir/sim.err")" >&2; exit 1; }
    sleep 0.05
  done
}

# bench_stop [PID...]: ends these processes, started through this file, and
# waits for them; empty arguments are skipped. A stopped process is
# forgotten, so that its id, once reused, is never signalled.
bench_stop() {
  for bench_pid in "$@"; do
    [ -n "$bench_pid" ] || continue
    kill "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
    bench_rest=""
    for bench_other in $bench_pids; do
      [ "$bench_other" = "$bench_pid" ] || bench_rest="$bench_rest $bench_other"
    done
    bench_pids=$bench_rest
  done
}

# Every process started through this file that is still running: for the
# script's exit trap.
bench_stop_all() {
  # shellcheck disable=SC2086
  bench_stop $bench_pids
}
