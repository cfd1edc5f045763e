#!/bin/sh
# Takes the README screenshots into docs/screenshots, against the real server and simulated
# devices inside a private network namespace of their own. Chromium sees only the Latin DejaVu
# fonts (run.sh sets that up, as for the tests): every Chinese character on them comes from the
# font the front end ships, as on an office computer without a Chinese font.
#   tests/browser/screenshots.sh [BUILD_DIR]    (default: build-test, as `make test` uses)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build-test}
bash "$here/setup.sh"
exec "$source_dir/tests/netns.sh" bash "$here/run.sh" "$build/local_server" "$build/device_simulator" \
  --screenshots "$source_dir/docs/screenshots"
