#!/bin/sh
# GET /api/devices/status with 200 registered simulated devices, timed against
# the ideal that its 16 workers allow: ceil(200 / 16) rounds of the time one
# device's merged status takes (measured alone through GET /api/device/status).
#
#   bench/status_bench.sh BUILD_DIR [--devices N] [--delays "0 100"] [--runs R]
#
# For every delay the simulated devices hold each reply that many
# milliseconds; a merged status asks a device three times (capabilities,
# display, brightness), one after the other, so the 16-worker bound shows
# clearly once the delay dominates. BUILD_DIR is a build (Release, without
# sanitizers, for meaningful figures) in which local_server and
# device_simulator are built. Everything runs in a private network namespace
# that this script creates; devices and server listen on its loopback only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: status_bench.sh BUILD_DIR [--devices N] [--delays LIST] [--runs R]}" && pwd)
shift
devices=200
delays="0 100"
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --devices) devices=$2; shift 2 ;;
    --delays) delays=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$devices" -ge 1 ] && [ "$devices" -le 250 ] || { echo "--devices must be 1 to 250" >&2; exit 2; }

work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM

port=18765
url="http://127.0.0.1:$port"
workers=$((devices < 16 ? devices : 16))
rounds=$(((devices + workers - 1) / workers))

mkdir -p "$work/server/web" "$work/server/data"
cp "$build/local_server" "$work/server/"
echo '<!doctype html><title>bench</title>' >"$work/server/web/index.html"
# The IDs the simulator derives from each address, so that the reply keeps store order.
awk -v n="$devices" 'BEGIN {
  printf "{\n  \"version\": 1,\n  \"updated_at\": \"2026-03-01T09:00:00\",\n  \"devices\": [\n"
  for (i = 1; i <= n; i++) {
    printf "    {\"device_id\": \"TXVA7-%012X\", \"ip\": \"127.0.1.%d\", \"name\": \"桌牌 %d\",", 256 + i, i, i
    printf " \"group\": \"默认分组\", \"created_at\": \"2026-03-01T09:00:00\", \"updated_at\": \"2026-03-01T09:00:00\"}%s\n", (i < n ? "," : "")
  }
  printf "  ]\n}"
}' >"$work/server/data/devices.json"

seconds_of() {  # curl's total time of one GET, after checking its status
  out=$(curl -s --noproxy '*' -o "$work/reply.json" -w '%{time_total} %{http_code}' "$1")
  [ "${out#* }" = 200 ] || { echo "status ${out#* }: $(head -c 300 "$work/reply.json")" >&2; exit 1; }
  echo "${out% *}"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start; $devices devices, $workers workers, median of $runs runs"
line='%8s | %12s | %9s | %13s | %11s | %6s | %9s | %6s | %s\n'
printf "$line" "delay ms" "one device s" "ideal s" "all, median s" "all, best s" ratio "nominal s" ratio "online"
for delay in $delays; do
  bench_start_simulator "$build/device_simulator" "$work" \
    --range "127.0.1.1-127.0.1.$devices" --delay-ms "$delay"
  bench_start_server "$work/server/local_server" $port "$work/server.log"

  : >"$work/one"
  i=0
  while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    seconds_of "$url/api/device/status?ip=127.0.1.$i" >>"$work/one"
  done
  one=$(median <"$work/one")
  ideal=$(awk "BEGIN { printf \"%.3f\", $rounds * $one }")

  : >"$work/all"
  i=0
  while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    seconds_of "$url/api/devices/status" >>"$work/all"
  done
  all=$(median <"$work/all")
  best=$(sort -n "$work/all" | head -1)
  online=$(python3 -c '
import json, sys
reply = json.load(open(sys.argv[1]))
devices = reply["devices"]
ordered = [d["ip"] for d in devices] == ["127.0.1.%d" % i for i in range(1, len(devices) + 1)]
print("%d/%d%s" % (sum(1 for d in devices if d.get("online")), len(devices), "" if ordered else " (out of order)"))
' "$work/reply.json")
  nominal=$(awk "BEGIN { printf \"%.3f\", $rounds * 3 * $delay / 1000 }")
  printf "$line" "$delay" "$one" "$ideal" "$all" "$best" "$(awk "BEGIN { printf \"%.2f\", $all / $ideal }")" \
    "$nominal" "$(awk "BEGIN { if ($nominal > 0) printf \"%.2f\", $all / $nominal; else print \"-\" }")" "$online"

  bench_stop_all
done
echo "ideal = ceil($devices / $workers) x one device's merged status (GET /api/device/status, median);" \
  "nominal = ceil($devices / $workers) x 3 requests x the delay; ratio = all / ideal, all / nominal"
