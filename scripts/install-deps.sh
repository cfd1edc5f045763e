#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the browser tests need.
# Only what is missing is installed; the script says what it installs.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake pkg-config
  libboost1.81-dev          # Asio for the server, Beast for the device client
  nlohmann-json3-dev        # ordered JSON
  libicu-dev                # case mapping, white space, GB18030/UTF-16 decoding
  libzip-dev libexpat1-dev  # XLSX: the archive, and its XML parts read as a stream
  libcli11-dev              # command line
  libsimdjson-dev           # UTF-8 validation of uploads at memory speed
)
TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux       # private network namespaces for the integration tests
  python3
  chromium                  # browser tests (Node.js and npm come with the machine or below)
  fonts-dejavu-core         # the only fonts the browser tests let Chromium see
)

want=("${BUILD_PKGS[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${TEST_PKGS[@]}"); fi
if [ "${1:-}" = "--bench" ]; then want+=("${TEST_PKGS[@]}" wrk nginx-light clang linux-perf valgrind); fi
# The fuzz harnesses: clang with libFuzzer and the sanitizer runtimes.
if [ "${1:-}" = "--fuzz" ]; then want+=(clang libclang-rt-14-dev); fi
# The Windows cross build: Debian's mingw-w64 (posix threads, for std::thread), the source
# packages of ICU, expat, libzip, zlib and simdjson (dpkg-dev unpacks them), ICU's own tools
# to trim its data and turn it into an object file, Wine to run the tests and GoogleTest.
# `make package` needs the first group only: the libraries of scripts/build-windows-deps.sh
# (whose linux/ part it links) are built with them.
WINDOWS_PKGS=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  dpkg-dev icu-devtools
)
WINDOWS_TEST_PKGS=(
  wine64
  util-linux iproute2       # Wine runs the tests without a network, as everything else here
  googletest libgtest-dev libgmock-dev  # GoogleTest's sources, built for mingw; the Linux runner
  python3                   # the licence check
)
if [ "${1:-}" = "--windows" ]; then want+=("${WINDOWS_PKGS[@]}" "${WINDOWS_TEST_PKGS[@]}"); fi
if [ "${1:-}" = "--package" ]; then want+=("${WINDOWS_PKGS[@]}"); fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# `apt-get source` needs deb-src entries. They are made from the machine's own `Types: deb`
# stanzas, so the sources come from the same archive (and the same snapshot, where the machine
# is pinned to one) as the installed packages: the same versions. Written only when they
# differ from what is there, so a second run neither rewrites the file nor updates the lists.
add_deb_src() {
  local from=/etc/apt/sources.list.d/debian.sources
  local to=/etc/apt/sources.list.d/tavik-deb-src.sources
  local want_src
  if [ -f "$from" ]; then
    if grep -Eq '^Types:.*\bdeb-src\b' "$from"; then return 0; fi
    want_src=$(awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ { sub(/Types:[ \t]*deb[ \t]*/, "Types: deb-src"); print }
    ' "$from")
  elif [ -f /etc/apt/sources.list ]; then
    if grep -Eq '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list; then return 0; fi
    to=/etc/apt/sources.list.d/tavik-deb-src.list
    want_src=$(sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list)
  else
    echo "install-deps: no apt sources found to derive deb-src entries from" >&2
    return 1
  fi
  if [ -z "$want_src" ]; then
    echo "install-deps: no 'deb' entry to derive a deb-src entry from" >&2
    return 1
  fi
  want_src="# Written by the project's scripts/install-deps.sh --windows from the deb entries.
$want_src"
  if [ -f "$to" ] && [ "$(cat "$to")" = "$want_src" ]; then return 0; fi
  echo "install-deps: adding deb-src entries ($to)"
  printf '%s\n' "$want_src" | $SUDO tee "$to" >/dev/null
  $SUDO apt-get update -qq
}
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--package" ]; then add_deb_src; fi

missing=()
# Node.js may come from another source than Debian; its npm conflicts with Debian's.
if [ "${1:-}" != "" ] && [ "${1:-}" != "--fuzz" ] && [ "${1:-}" != "--windows" ] && [ "${1:-}" != "--package" ] && ! command -v npm >/dev/null; then want+=(nodejs npm); fi
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
