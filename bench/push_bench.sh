#!/bin/sh
# The designer's push of a whole meeting, timed in the browser: 28 simulated signs that each
# take 0.6 s to receive an image and answer the transfer wait's first poll with "busy", one
# roster row per sign, pushed at the page's default settings from the click on 推送桌牌 to the
# batch's end (the check of the signs before it included).
#
#   bench/push_bench.sh BUILD_DIR [--web DIR] [--runs R] [--concurrency N]
#
# BUILD_DIR holds local_server and device_simulator; --web runs another front end (for
# example an older commit's web/, from `git archive`) beside the same server. --concurrency
# types a value into the push form instead of keeping its default. Needs headless Chromium
# and the browser tests' npm packages (tests/browser/setup.sh). Everything runs in a private
# network namespace that this script creates; signs and server listen on its loopback only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: push_bench.sh BUILD_DIR [--web DIR] [--runs R] [--concurrency N]}" && pwd)
shift
web=$(cd "$here/../web" && pwd)
runs=3
concurrency=""
while [ $# -gt 0 ]; do
  case "$1" in
    --web) web=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --concurrency) concurrency=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f "$here/../tests/browser/node_modules/playwright-core/package.json" ] ||
  { echo "run tests/browser/setup.sh first" >&2; exit 2; }

work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM

signs=28
node -e '
const signs = Number(process.argv[1]);
const devices = [];
for (let i = 1; i <= signs; i += 1)
  devices.push({
    ip: `127.0.0.${100 + i}`,
    device_id: `TXVA7-0A1B2C3D${String(i).padStart(4, "0")}`,
    capabilities: { model: "TXVA7", battery_present: 1, battery_percent: 80 },
    transfer: [{ state: "busy", phase: "decoding" }, { state: "idle", phase: "complete" }],
    routes: { "POST /upload": { delay_ms: 600 } },
  });
process.stdout.write(JSON.stringify({ devices }));
' "$signs" >"$work/devices.json"

mkdir -p "$work/app"
cp "$build/local_server" "$work/app/local_server"
cp -r "$web" "$work/app/web"
port=18766
bench_start_simulator "$build/device_simulator" "$work" --config "$work/devices.json"
bench_start_server "$work/app/local_server" "$port" "$work/server.log"

echo "push of $signs signs (0.6 s per upload, one busy poll each), $runs runs${concurrency:+, $concurrency at a time}"
TAVIK_URL="http://127.0.0.1:$port" node "$here/push_bench.mjs" "$signs" "$runs" "$concurrency"
