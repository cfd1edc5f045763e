#!/bin/sh
# Memory of the server, idle and under 256 concurrent connections, and its
# start-up time to the first accepted connection.
#
#   bench/memory_bench.sh BUILD_DIR [--duration SECONDS] [--connections N] [--server BINARY]
#
# The server is a copy with 250 records in its registry and a 100 KB file in
# its web/ folder (bench_fixture.sh). Resident size is read from
# /proc/PID/status: VmRSS sampled every 0.1 s while wrk keeps N connections
# busy (each request a fresh connection, hence a fresh thread), VmHWM as the
# kernel's own peak, Threads for the connection threads alive at once.
# BUILD_DIR is a build (Release, without sanitizers) in which local_server and
# memory_bench are built. Everything runs in a private network namespace that
# this script creates; the server listens on its loopback only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: memory_bench.sh BUILD_DIR [--duration S] [--connections N]}" && pwd)
shift
duration=10
connections=256
server_binary=""
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --server) server_binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM

port=18765
url="http://127.0.0.1:$port"
"$here/bench_fixture.sh" "$build" "$work/server" 250
if [ -n "$server_binary" ]; then cp "$server_binary" "$work/server/local_server"; fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "== start-up: spawn to listening socket and to the first reply of GET /"
"$build/memory_bench" --server "$work/server/local_server" --port 18766

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }

start_server() {
  bench_start_server "$work/server/local_server" $port "$work/server.log"
  server=$bench_server_pid
  sleep 0.5
}

stop_server() {
  bench_stop "$server"
  server=""
}

echo "== resident size, $connections connections for ${duration} s, each request a fresh connection"
line='%-22s | %9s | %14s | %9s | %11s | %12s | %s\n'
printf "$line" "load" "idle MiB" "loaded max MiB" "peak MiB" "max threads" "after 1 s MiB" "requests/s"
for target in idle devices file; do
  start_server
  idle=$(status_kib $server VmRSS)
  if [ $target = idle ]; then
    sleep "$duration"
    printf "$line" "none (after start-up)" "$(mib $idle)" "$(mib "$(status_kib $server VmRSS)")" \
      "$(mib "$(status_kib $server VmHWM)")" "$(status_kib $server Threads)" - -
    stop_server
    continue
  fi
  case $target in
    devices) path=/api/devices label="GET /api/devices" ;;
    file) path=/photo.jpg label="GET 100 KB file" ;;
  esac
  wrk -t2 -c"$connections" -d"${duration}s" --timeout 10s -H 'Connection: close' \
    -s "$here/wrk_report.lua" "$url$path" >"$work/wrk.out" &
  load=$!
  max_rss=0
  max_threads=0
  # Bounded: wrk ends after its duration; the loop ends with it, or after duration + 20 s.
  samples=0
  while kill -0 $load 2>/dev/null && [ $samples -lt $(((duration + 20) * 10)) ]; do
    rss=$(status_kib $server VmRSS)
    threads=$(status_kib $server Threads)
    [ "$rss" -le "$max_rss" ] || max_rss=$rss
    [ "$threads" -le "$max_threads" ] || max_threads=$threads
    samples=$((samples + 1))
    sleep 0.1
  done
  wait $load || true
  peak=$(status_kib $server VmHWM)
  sleep 1
  after=$(status_kib $server VmRSS)
  rps=$(awk '/^RESULT/ { printf "%.0f", $2 / $3 }' "$work/wrk.out")
  printf "$line" "$label" "$(mib $idle)" "$(mib $max_rss)" "$(mib $peak)" "$max_threads" "$(mib $after)" "$rps"
  stop_server
done
echo "threads include the main thread; peak = VmHWM, the largest resident size the kernel saw"
