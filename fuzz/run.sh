#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for FUZZ_SECONDS
# (default 60). New inputs go to a working corpus in the build folder, seeded
# from fuzz/corpus; crashes, leaks, time-outs and out-of-memory inputs land in
# $FUZZ_BUILD/artifacts. Ends with one summary line per harness and a failure
# status when any harness found something.
#   FUZZ_SECONDS=600 FUZZ_ONLY="xlsx table" bash fuzz/run.sh
set -uo pipefail

cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
HARNESSES=${FUZZ_ONLY:-"request_head json_body xlsx xml_part table device_reply"}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVIK_FUZZ=ON >/dev/null || exit 1
cmake --build "$BUILD" --target fuzzers -j"$JOBS" >/dev/null || exit 1

# No input of these sizes needs more than this in one allocation; more is an
# amplification worth a look.
malloc_limit() {
  case "$1" in
    xlsx | table) echo 64 ;;
    *) echo 256 ;;
  esac
}

max_len() {
  case "$1" in
    request_head) echo 24576 ;;  # past the 8 KiB line limits
    xlsx | table) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

found=0
summary=()
for h in $HARNESSES; do
  work="$BUILD/fuzz-corpus/$h"
  artifacts="$BUILD/artifacts/$h"
  mkdir -p "$work" "$artifacts"
  log="$BUILD/fuzz-$h.log"
  echo "fuzz: $h for ${SECONDS_EACH}s"
  seeds=("fuzz/corpus/$h")
  [ -d "fuzz/regressions/$h" ] && seeds+=("fuzz/regressions/$h")
  "$BUILD/fuzz_$h" "$work" "${seeds[@]}" \
    -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb="$(malloc_limit "$h")" \
    -max_len="$(max_len "$h")" -use_value_profile=1 -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9/a-zA-Z]*\).*/\1/p' <<<"$last")
  crashes=$(find "$artifacts" -type f | wc -l)
  verdict="clean"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    verdict="FOUND $crashes input(s) in $artifacts (see $log)"
    found=1
  fi
  summary+=("$(printf '%-13s runs=%-9s cov=%-5s ft=%-6s corpus=%-12s %s' "$h" "${runs:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict")")
done
printf '%s\n' "${summary[@]}"
exit $found
