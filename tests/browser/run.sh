#!/usr/bin/env bash
# Browser end-to-end run: simulated desk signs on 127.0.0.x, the real server beside a copy of
# web/, and headless Chromium driven by playwright-core that sees only Latin fonts.
#
#   run.sh SERVER_BIN SIMULATOR_BIN                 the tests (node --test)
#   run.sh SERVER_BIN SIMULATOR_BIN --screenshots DIR   the README screenshots into DIR
#
# It must already run inside a private network namespace (ctest starts it through
# tests/netns.sh; screenshots.sh makes its own) and refuses to start anywhere else.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 SERVER_BIN SIMULATOR_BIN [--screenshots DIR]" >&2
  exit 2
fi
server_bin=$(realpath "$1")
simulator_bin=$(realpath "$2")
shift 2
mode=tests
shots_dir=
if [ "${1:-}" = "--screenshots" ]; then
  mode=screenshots
  shots_dir=$(realpath -m "${2:?--screenshots needs a folder}")
fi

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

# Only loopback may exist here: nothing the run starts can reach another machine.
if ip -o link show | grep -v ': lo:' | grep -q .; then
  echo "run.sh: network interfaces other than loopback exist; run me inside a private network namespace (tests/netns.sh)" >&2
  exit 2
fi
ip link set lo up 2>/dev/null || true

if [ "$mode" = screenshots ]; then
  # A LAN-looking address on loopback, so that the header shows a phone-access address and its
  # QR code. The route exists only for the documentation address that the server "connects" a
  # UDP socket to when it looks for its own address; no packet is sent, and none could leave.
  ip addr add 192.168.31.57/32 dev lo
  ip route add 192.0.2.1/32 dev lo src 192.168.31.57
fi

if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "run.sh: playwright-core is not installed; run tests/browser/setup.sh first (make test does)" >&2
  exit 77
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "run.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-browser.XXXXXX")
server_pid=
simulator_pid=
status=1

stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  # A test may have restarted the server (harness.mjs restartServer): stop the one running now.
  if [ -f "$work/server.pid" ]; then server_pid=$(cat "$work/server.pid"); fi
  stop "$server_pid"
  stop "$simulator_pid"
  if [ "$status" -ne 0 ]; then
    echo "---- server output (last lines) ----"
    tail -n 40 "$work/server.log" 2>/dev/null || true
    echo "---- simulator errors ----"
    tail -n 20 "$work/simulator.err" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The program finds web/ beside itself and writes data/ there.
mkdir -p "$work/app" "$work/uploads"
cp "$server_bin" "$work/app/local_server"
cp -r "$source_dir/web" "$work/app/web"
cp "$here/devices.json" "$work/devices.json"

"$simulator_bin" --config "$work/devices.json" --record "$work/record.jsonl" --upload-dir "$work/uploads" \
  >"$work/simulator.out" 2>"$work/simulator.err" &
simulator_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/simulator.out" 2>/dev/null && break
  kill -0 "$simulator_pid" 2>/dev/null || { echo "run.sh: the device simulator ended early" >&2; cat "$work/simulator.err" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/simulator.out" || { echo "run.sh: the device simulator did not get ready" >&2; exit 1; }

port=8765
"$work/app/local_server" --no-browser --host 127.0.0.1 --port "$port" >"$work/server.log" 2>&1 &
server_pid=$!
echo "$server_pid" >"$work/server.pid"
for _ in $(seq 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$server_pid" 2>/dev/null || { echo "run.sh: the server ended early" >&2; cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done

# Chromium sees only the Latin fonts of Debian's fonts-dejavu-core, as on a computer without
# any Chinese font: every Chinese character must come from the font the front end ships.
latin_fonts=/usr/share/fonts/truetype/dejavu
if [ ! -d "$latin_fonts" ]; then
  echo "run.sh: $latin_fonts is missing (Debian package fonts-dejavu-core)" >&2
  exit 77
fi
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$latin_fonts</dir>
  <cachedir>$work/fontconfig-cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE="$work/fonts.conf"

export TAVIK_URL="http://127.0.0.1:$port"
export TAVIK_RECORD="$work/record.jsonl"
export TAVIK_UPLOADS="$work/uploads"
export TAVIK_WORK="$work"

set +e
if [ "$mode" = tests ]; then
  # TAVIK_BROWSER_TESTS may name some of the test files (e.g. meetings) to run only those.
  files=()
  for name in ${TAVIK_BROWSER_TESTS:-}; do files+=("$here/$name.test.mjs"); done
  [ ${#files[@]} -gt 0 ] || files=("$here"/*.test.mjs)
  node --test --test-concurrency=1 "${files[@]}"
  status=$?
else
  mkdir -p "$shots_dir"
  node "$here/screenshots.mjs" "$shots_dir"
  status=$?
fi
set -e
exit "$status"
