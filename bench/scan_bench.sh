#!/bin/sh
# Discovery scan of a loopback /24 whose 254 addresses all hold a simulated
# device that answers too late (after SCAN_TIMEOUT) or never, timed against the
# ideal ceil(254 / 64) x 0.55 s.
#
#   bench/scan_bench.sh BUILD_DIR [benchmark flags]
#
# BUILD_DIR is a build configured with -DTAVIK_BENCH=ON in which scan_bench and
# device_simulator are built (a Release build without sanitizers gives the
# meaningful figures). Everything runs in a private network namespace that this
# script creates; only loopback exists in it.
set -eu
if [ "${SCAN_BENCH_IN_NETNS:-}" != 1 ]; then
  SCAN_BENCH_IN_NETNS=1 exec unshare -rn "$0" "$@"
fi
ip link set lo up

build=$(cd "${1:?usage: scan_bench.sh BUILD_DIR [benchmark flags]}" && pwd)
shift
work=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

subnet=127.0.5.0/24
range=127.0.5.1-127.0.5.254

for mode in hang slow; do
  if [ $mode = hang ]; then
    flags="--hang"
    label="never answer"
  else
    flags="--delay-ms 1500"
    label="answer after 1.5 s"
  fi
  : >"$work/sim.out"
  "$build/device_simulator" --range $range $flags >"$work/sim.out" 2>"$work/sim.err" &
  sim=$!
  tries=0
  until grep -q ready "$work/sim.out"; do
    tries=$((tries + 1))
    [ $tries -lt 400 ] || { echo "simulator did not start: $(cat "$work/sim.err")" >&2; exit 1; }
    sleep 0.05
  done
  echo "== 254 devices that $label"
  "$build/scan_bench" --subnet $subnet --label "$label" "$@"
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  sim=""
done
