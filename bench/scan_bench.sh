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
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: scan_bench.sh BUILD_DIR [benchmark flags]}" && pwd)
shift
work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM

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
  # shellcheck disable=SC2086
  bench_start_simulator "$build/device_simulator" "$work" --range $range $flags
  echo "== 254 devices that $label"
  "$build/scan_bench" --subnet $subnet --label "$label" "$@"
  bench_stop_all
done
