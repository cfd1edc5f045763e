#!/bin/sh
# Roster import through the real server, side by side with Python's csv module
# doing the same decode, sniff and read on the same CSV files.
#
#   bench/roster_bench.sh BUILD_DIR
#
# BUILD_DIR is a build configured with -DTAVIK_BENCH=ON in which local_server
# and roster_bench are built (a Release build without sanitizers gives the
# meaningful figures). Everything runs in a private network namespace that
# this script creates; the server listens on its loopback only.
#
# Wall times suffer when other work shares the machine, so the server's CPU
# time per request (from /proc) and Python's process time are shown as well;
# the ratios are taken on both.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: roster_bench.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM
port=18765
url="http://127.0.0.1:$port"
runs=3
ticks=$(getconf CLK_TCK)

# ROSTER_BENCH_INPUTS names a folder the inputs were written to before, to
# compare builds on the same files without writing them again.
if [ -n "${ROSTER_BENCH_INPUTS:-}" ]; then
  cp -r "$ROSTER_BENCH_INPUTS"/. "$work"/
else
  "$build/roster_bench" --write-inputs "$work"
fi
mkdir -p "$work/server/web"
cp "$build/local_server" "$work/server/"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One fresh server per input, so that its peak resident size belongs to that input.
# Prints: best wall seconds, CPU seconds per request, peak KiB, idle peak KiB, rows counted.
serve() {
  bench_start_server "$work/server/local_server" $port "$work/server.log"
  pid=$bench_server_pid
  idle=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  cpu_before=$(cpu_ticks $pid)
  best=""
  run=0
  while [ $run -lt $runs ]; do
    run=$((run + 1))
    # No "Expect: 100-continue": the server answers only once, after the body.
    out=$(curl -s --noproxy '*' -o "$work/reply.json" -w '%{time_total} %{http_code}' \
      -H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary "@$1" \
      "$url/api/table/parse?filename=$2")
    seconds=${out% *}
    [ "${out#* }" = 200 ] || { echo "status ${out#* }: $(head -c 300 "$work/reply.json")" >&2; exit 1; }
    if [ -z "$best" ] || awk "BEGIN {exit !($seconds < $best)}"; then best=$seconds; fi
  done
  cpu=$(awk "BEGIN {printf \"%.3f\", ($(cpu_ticks $pid) - $cpu_before) / $ticks / $runs}")
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  bench_stop $pid
  count=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["count"])' "$work/reply.json")
  echo "$best $cpu $peak $idle $count"
}

mib() { awk "BEGIN {printf \"%.1f\", $1 / 1024}"; }  # KiB to MiB
ratio() { awk "BEGIN {printf \"%.1f\", $1 / $2}"; }

line='%-19s %6s | %7s %7s %7s %7s | %7s %7s %7s %7s | %6s %6s %6s\n'
printf "$line" input MiB "wall s" "cpu s" "peak" rows "wall s" "cpu s" "peak" rows "wall" "cpu" "mem"
printf "$line" "" "" server "" MiB "" python "" MiB "" "py/srv" "py/srv" "py/srv"
for input in roster.csv:list.csv roster-gb18030.csv:list.csv roster.xlsx:list.xlsx; do
  file=$work/${input%%:*}
  name=${input#*:}
  [ -f "$file" ] || continue
  size=$(mib $(($(wc -c <"$file") / 1024)))
  set -- $(serve "$file" "$name")
  s_wall=$1 s_cpu=$2 s_peak=$3 s_idle=$4 s_rows=$5
  if [ "$name" = list.csv ]; then
    set -- $(python3 "$here/roster_bench.py" "$file" $runs)
    p_wall=$1 p_cpu=$2 p_peak=$3 p_rows=$4
    printf "$line" "${input%%:*}" "$size" "$s_wall" "$s_cpu" "$(mib $s_peak)" "$s_rows" \
      "$p_wall" "$p_cpu" "$(mib $p_peak)" "$p_rows" \
      "$(ratio $p_wall $s_wall)" "$(ratio $p_cpu $s_cpu)" "$(ratio $p_peak $s_peak)"
  else
    printf "$line" "${input%%:*}" "$size" "$s_wall" "$s_cpu" "$(mib $s_peak)" "$s_rows" - - - - - - -
  fi
done
echo "best of $runs requests; server wall times include the HTTP exchange on loopback;" \
  "server idle peak $(mib ${s_idle:-0}) MiB, Python's peak includes its interpreter"

# Hostile workbooks (roster_bench --write-inputs builds them): one request each
# to a fresh server, which must answer with the table or a refusal, in bounded
# time and memory. The last line sends four of them at once.
one_hostile() {
  bench_start_server "$work/server/local_server" $port "$work/server.log"
  pid=$bench_server_pid
  cpu_before=$(cpu_ticks $pid)
  i=0
  pids=""
  while [ $i -lt $2 ]; do
    i=$((i + 1))
    curl -s --noproxy '*' -o "$work/reply-$i.json" -w '%{time_total} %{http_code}\n' \
      -H 'Expect:' --data-binary "@$1" "$url/api/table/parse?filename=x.xlsx" >"$work/out-$i" &
    pids="$pids $!"
  done
  wait $pids
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  cpu=$(awk "BEGIN {printf \"%.2f\", ($(cpu_ticks $pid) - $cpu_before) / $ticks}")
  bench_stop $pid
  slowest=$(cat "$work"/out-* | awk '{ if ($1 > m) m = $1 } END { print m }')
  status=$(cut -d' ' -f2 "$work/out-1")
  reply=$(head -c 70 "$work/reply-1.json" | tr '\n' ' ')
  rm -f "$work"/out-* "$work"/reply-*.json
  printf '%-28s %5s %8s %6s %6s %9s  %s\n' "$(basename "$1")" "$(mib $(($(wc -c <"$1") / 1024)))" \
    "$slowest" "$cpu" "$status" "$(mib $peak)" "$reply"
}
[ -d "$work/hostile" ] || exit 0
echo
printf '%-28s %5s %8s %6s %6s %9s  %s\n' "hostile workbook" MiB "wall s" "cpu s" status "peak MiB" reply
for file in "$work"/hostile/*.xlsx; do one_hostile "$file" 1; done
one_hostile "$work/hostile/huge-shared-table.xlsx" 4 | sed 's/^huge-shared-table.xlsx   /4 × huge-shared-table.xlsx/'

