#!/bin/sh
# Local API throughput with wrk, side by side with nginx on the same loopback:
#   GET /api/devices with 250 records in the registry, and
#   GET of a 100 KB static file,
# at 1, 16 and 256 connections. nginx serves the same file, and the very bytes
# that /api/devices answers (saved as a static file), with keep-alive off; wrk
# sends "Connection: close" to both, so every request is a fresh connection on
# both sides, as our server closes after each reply.
#
#   bench/api_bench.sh BUILD_DIR [--duration SECONDS] [--runs N] [--connections "1 16 256"]
#                                [--targets "devices file"] [--compare BINARY]
#
# BUILD_DIR is a build (Release, without sanitizers, for meaningful figures) in
# which local_server is built. --compare adds another local_server binary (an
# older build) as a third server, measured in the same rounds, so that a
# before/after comparison sees the same load from elsewhere.
#
# Everything runs in a private network namespace that this script creates; the
# servers listen on its loopback only. Each figure is the median of N runs; in
# every run the servers take turns, so that load from elsewhere on the machine
# hits them alike. Besides requests per second and latency, each server's CPU
# time per request (user and system, from /proc) is given: it is what a busy
# machine disturbs least.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build_arg=${1:?usage: api_bench.sh BUILD_DIR [--duration S] [--runs N] [--compare BINARY]}
build=$(cd "$build_arg" && pwd)
shift
duration=5
runs=3
connections="1 16 256"
targets="devices file"
compare="" compare_arg=""
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --targets) targets=$2; shift 2 ;;
    --compare) compare_arg=$2 compare=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
cleanup() {
  bench_stop_all
  if [ -f "$work/nginx/nginx.pid" ]; then kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ticks=$(getconf CLK_TCK)
ours_port=18765
before_port=18767
nginx_port=18080

# --- our server, the binary to compare with, nginx ---
"$here/bench_fixture.sh" "$build" "$work/ours" 250
bench_start_server "$work/ours/local_server" $ours_port "$work/ours/server.log"
ours_pid=$bench_server_pid
servers="ours"
if [ -n "$compare" ]; then
  mkdir -p "$work/before"
  cp -r "$work/ours/web" "$work/ours/data" "$work/before/"
  cp "$compare" "$work/before/local_server"
  bench_start_server "$work/before/local_server" $before_port "$work/before/server.log"
  before_pid=$bench_server_pid
  servers="ours before"
fi

mkdir -p "$work/nginx/root" "$work/nginx/tmp"
cp "$work/ours/web/photo.jpg" "$work/nginx/root/photo.jpg"
cat >"$work/nginx/nginx.conf" <<EOF
# Root of a user namespace: workers stay root (initgroups fails there and is only reported).
user root root;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  keepalive_timeout 0;
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/nginx/root;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -e "$work/nginx/error.log"
bench_wait_for_url "http://127.0.0.1:$nginx_port/photo.jpg" ||
  { echo "no answer from nginx: $(cat "$work/nginx/error.log")" >&2; exit 1; }

# nginx answers /api/devices with the very bytes our server sends.
curl -s --noproxy '*' -o "$work/nginx/root/devices.json" "http://127.0.0.1:$ours_port/api/devices"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["devices"]))' "$work/nginx/root/devices.json")
[ "$count" = 250 ] || { echo "the registry holds $count records, not 250" >&2; exit 1; }
nginx_workers=$(ps -o pid= --ppid "$(cat "$work/nginx/nginx.pid")" | tr '\n' ' ')

port_of() { case $1 in ours) echo $ours_port ;; before) echo $before_port ;; nginx) echo $nginx_port ;; esac; }
pids_of() { case $1 in ours) echo "$ours_pid" ;; before) echo "$before_pid" ;; nginx) echo "$nginx_workers" ;; esac; }

# CPU ticks (user and system) of a list of processes.
cpu_ticks() {
  total=0
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo $total
}

# One wrk run. Prints: req/s p50_ms p99_ms cpu_us_per_request errors
measure() {  # url connections pids...
  url=$1 conns=$2
  shift 2
  threads=2
  [ "$conns" -ge 2 ] || threads=1
  cpu_before=$(cpu_ticks "$@")
  out=$(wrk -t$threads -c"$conns" -d"${duration}s" --timeout 10s -H 'Connection: close' \
    -s "$here/wrk_report.lua" "$url")
  cpu_after=$(cpu_ticks "$@")
  echo "$out" | awk -v ticks="$ticks" -v cpu=$((cpu_after - cpu_before)) '/^RESULT/ {
    printf "%.0f %.3f %.3f %.0f %d\n", $2 / $3, $4, $5, ($2 > 0 ? cpu / ticks * 1e6 / $2 : 0), $7 + $8 }'
}

column() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk "BEGIN { printf \"%.2f\", ($2 > 0 ? $1 / $2 : 0) }"; }

# Warm every server (page cache, first threads) before measuring.
for s in $servers nginx; do
  wrk -t1 -c4 -d1s -H 'Connection: close' "http://127.0.0.1:$(port_of $s)/photo.jpg" >/dev/null
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start;" \
  "wrk -d${duration}s per run, median of $runs runs"
line='%-13s %5s %-7s | %8s %8s %8s %8s | %6s %6s | %s\n'
printf "$line" target conns server "req/s" "p50 ms" "p99 ms" "cpu us" "req/s" "cpu" "socket errors,"
printf "$line" "" "" "" "" "" "" "per req" "/nginx" "/nginx" "non-2xx"
for target in $targets; do
  case $target in
    devices) ours_path=/api/devices nginx_path=/devices.json label="/api/devices" ;;
    file) ours_path=/photo.jpg nginx_path=/photo.jpg label="100 KB file" ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  for conns in $connections; do
    for s in $servers nginx; do : >"$work/$s.runs"; done
    run=0
    while [ $run -lt "$runs" ]; do
      run=$((run + 1))
      for s in nginx $servers; do
        path=$ours_path
        [ $s != nginx ] || path=$nginx_path
        # shellcheck disable=SC2046
        measure "http://127.0.0.1:$(port_of $s)$path" "$conns" $(pids_of $s) >>"$work/$s.runs"
      done
    done
    n_rps=$(column "$work/nginx.runs" 1)
    n_cpu=$(column "$work/nginx.runs" 4)
    for s in nginx $servers; do
      rps=$(column "$work/$s.runs" 1)
      cpu=$(column "$work/$s.runs" 4)
      errors=$(awk '{ s += $5 } END { print s }' "$work/$s.runs")
      printf "$line" "$label" "$conns" "$s" "$rps" "$(column "$work/$s.runs" 2)" \
        "$(column "$work/$s.runs" 3)" "$cpu" "$(ratio "$rps" "$n_rps")" "$(ratio "$cpu" "$n_cpu")" "$errors"
    done
  done
done
echo "req/s /nginx: higher is better; cpu /nginx: lower is better; ours = $build_arg/local_server${compare_arg:+, before = $compare_arg}"
