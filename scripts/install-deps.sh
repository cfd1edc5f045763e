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

missing=()
# Node.js may come from another source than Debian; its npm conflicts with Debian's.
if [ "${1:-}" != "" ] && [ "${1:-}" != "--fuzz" ] && ! command -v npm >/dev/null; then want+=(nodejs npm); fi
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
