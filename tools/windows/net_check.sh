#!/usr/bin/env bash
# Cross-builds tools/windows/net_check.cpp with the program's Windows network facilities and runs
# it under Wine in a private network namespace (loopback only), with a Wine prefix of its own;
# then once more, sending it SIGINT, which Wine turns into CTRL_C_EVENT. Where the kernel offers
# veth, the namespace gets an adapter with 10.8.0.2 and a default route, which the adapter list
# and the route source must show.
#   tools/windows/net_check.sh [build dir]     (default build-windows-net)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows-net}
prefix=$(bash "$root/scripts/build-windows-deps.sh" --print-prefix)
src=$root/src
mkdir -p "$build"
# Header-only libraries that the sources name are taken from the Debian system folder.
mkdir -p "$build/include"
ln -sfn /usr/include/nlohmann "$build/include/nlohmann"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -I"$src" -I"$prefix/include" \
  -I"$build/include" "$root/tools/windows/net_check.cpp" "$src/server/connection.cpp" \
  "$src/server/request_head.cpp" "$src/common/ascii.cpp" "$src/common/ip_address.cpp" \
  "$src/common/pooled_buffer.cpp" "$src"/platform/*.cpp "$src"/platform/windows/*.cpp -static -lws2_32 -liphlpapi -lole32 -lshell32 -ladvapi32 -o "$build/net_check.exe"

wine=${WINE64:-/usr/lib/wine/wine64}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "net_check: running under Wine (new prefix, first start takes a while)"
status=0
WINEPREFIX="$tmp/wineprefix" WINEDEBUG=-all unshare -rn sh -c '
  ip link set lo up
  # An adapter with an address and a default route, where the kernel has veth; else loopback only.
  if ip link add v0 type veth peer name v1 2>/dev/null && ip addr add 10.8.0.2/24 dev v0 &&
     ip link set v0 up && ip link set v1 up && ip route add default via 10.8.0.1; then
    set -- "$@" --expect-address 10.8.0.2
  fi
  "$0" "$1" $3 $4 >"$2/plain.txt" 2>&1; rc=$?
  "$0" "$1" --interrupt >"$2/interrupt.txt" 2>&1 & pid=$!
  i=0; until grep -q "waiting for interrupt" "$2/interrupt.txt" || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done
  sleep 0.5; kill -INT $pid; wait $pid || rc=$?
  "$(dirname "$0")/wineserver64" -w; exit $rc' \
  "$wine" "$build/net_check.exe" "$tmp" || status=$?
cat "$tmp/plain.txt" "$tmp/interrupt.txt"
grep -Eq '^[0-9]+ passed, 0 failed' "$tmp/plain.txt" &&
  grep -Eq '^[0-9]+ passed, 0 failed' "$tmp/interrupt.txt" && [ "$status" -eq 0 ]
