#!/usr/bin/env bash
# Cross-builds tools/windows/smoke.cpp against the libraries of scripts/build-windows-deps.sh
# and runs it under Wine, without a network (a private network namespace), in a Wine prefix
# of its own under a temporary folder. Prints the DLLs the .exe imports: only Windows' own.
#   tools/windows/smoke.sh [build dir]     (default build-windows-smoke)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows-smoke}
prefix=$(bash "$root/scripts/build-windows-deps.sh")

cmake -S "$root/tools/windows" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTAVIK_WINDOWS_DEPS="$prefix" >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

# Anything but Windows' own DLLs would be missing on a bare Windows 10/11.
"$root/tools/windows/check-imports.sh" "$build/smoke.exe"

# A Wine prefix of its own: the first start creates it (some 15 s), and nothing of the
# user's own Wine setup is touched or read.
wine=${WINE64:-/usr/lib/wine/wine64}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "smoke: running under Wine (new prefix, first start takes a while)"
status=0
# Wine's server outlives the program by a few seconds: wait for it inside the namespace, so
# nothing is left running when the prefix is removed.
WINEPREFIX="$tmp/wineprefix" WINEDEBUG=-all unshare -rn sh -c '
  ip link set lo up && "$0" "$1"; rc=$?; "$(dirname "$0")/wineserver64" -w; exit $rc' \
  "$wine" "$build/smoke.exe" >"$tmp/out.txt" || status=$?
cat "$tmp/out.txt"
grep -Eq '^[0-9]+ passed, 0 failed' "$tmp/out.txt" && [ "$status" -eq 0 ]
