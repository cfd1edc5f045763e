#!/bin/sh
# A copy of the server ready to run for the benchmarks:
#   DEST/local_server, DEST/web/index.html, DEST/web/photo.jpg (100 KB),
#   DEST/data/devices.json with RECORDS records (default 250).
#
#   bench/bench_fixture.sh BUILD_DIR DEST [RECORDS]
#
# The records' addresses are in 127.0.10.0/23; nothing ever contacts them.
set -eu
build=${1:?usage: bench_fixture.sh BUILD_DIR DEST [RECORDS]}
dest=${2:?usage: bench_fixture.sh BUILD_DIR DEST [RECORDS]}
records=${3:-250}
mkdir -p "$dest/web" "$dest/data"
cp "$build/local_server" "$dest/"
echo '<!doctype html><title>bench</title>' >"$dest/web/index.html"
head -c 102400 /dev/urandom >"$dest/web/photo.jpg"
awk -v n="$records" 'BEGIN {
  printf "{\n  \"version\": 1,\n  \"updated_at\": \"2026-03-01T09:00:00\",\n  \"devices\": ["
  for (i = 1; i <= n; i++) {
    printf "%s\n    {\n      \"device_id\": \"TXVA7-%012X\",\n", (i > 1 ? "," : ""), 43981 * 4096 + i
    printf "      \"ip\": \"127.0.%d.%d\",\n", 10 + int(i / 250), i % 250 + 1
    printf "      \"name\": \"会议室 %d 号桌\",\n      \"group\": \"%s\",\n", i, (i % 3 ? "默认分组" : "三楼东区")
    printf "      \"created_at\": \"2026-03-01T09:%02d:%02d\",\n", int(i / 60) % 60, i % 60
    printf "      \"updated_at\": \"2026-03-02T10:%02d:%02d\"\n    }", int(i / 60) % 60, i % 60
  }
  printf "%s]\n}", (n > 0 ? "\n  " : "")
}' >"$dest/data/devices.json"
