#!/bin/sh
# Every benchmark, one after the other, each in a private network namespace of
# its own (the scripts create them); the figures go to standard output.
#
#   bench/run_all.sh BUILD_DIR [--quick]
#
# BUILD_DIR is a Release build configured with -DTAVIK_BENCH=ON and built
# whole (`make bench` does both). --quick shortens every run, for a check that
# everything works rather than for figures.
set -eu
build=${1:?usage: run_all.sh BUILD_DIR [--quick]}
quick=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

api_args="" status_args="" memory_args=""
if [ "$quick" = --quick ]; then
  api_args="--duration 1 --runs 1"
  status_args="--runs 1"
  memory_args="--duration 2"
fi

section() { printf '\n######## %s\n' "$1"; }

section "Local API throughput, ours against nginx (bench/api_bench.sh)"
# shellcheck disable=SC2086
"$here/api_bench.sh" "$build" $api_args

section "Where GET /api/devices spends its time, in-process (reply_bench)"
fixture=$(mktemp -d)
"$here/bench_fixture.sh" "$build" "$fixture" 250
"$build/reply_bench" --registry "$fixture/data/devices.json" 2>/dev/null
rm -rf "$fixture"

section "Status of 200 devices, 16 workers (bench/status_bench.sh)"
# shellcheck disable=SC2086
"$here/status_bench.sh" "$build" $status_args

section "Discovery scan of a slow /24 (bench/scan_bench.sh)"
"$here/scan_bench.sh" "$build"

if [ -x "$here/roster_bench.sh" ] && [ -x "$build/roster_bench" ]; then
  section "Roster import against Python's csv module (bench/roster_bench.sh)"
  "$here/roster_bench.sh" "$build"
fi

if [ -x /usr/bin/chromium ] && [ -d "$here/../tests/browser/node_modules/playwright-core" ]; then
  section "The designer's push of 28 slow signs, in Chromium (bench/push_bench.sh)"
  "$here/push_bench.sh" "$build" --runs "$([ "$quick" = --quick ] && echo 1 || echo 3)"
fi

section "Memory and start-up (bench/memory_bench.sh)"
# shellcheck disable=SC2086
"$here/memory_bench.sh" "$build" $memory_args
