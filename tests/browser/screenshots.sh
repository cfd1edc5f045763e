#!/bin/sh
# Takes the README screenshots into docs/screenshots, against the real server and simulated
# devices inside a private network namespace of their own.
#   tests/browser/screenshots.sh [BUILD_DIR]    (default: build-test, as `make test` uses)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build-test}
bash "$here/setup.sh"
if ! fc-list :lang=zh 2>/dev/null | grep -q .; then
  echo "screenshots: no Chinese font installed, the texts would show as boxes (apt-get install fonts-wqy-microhei)" >&2
  exit 1
fi
exec "$source_dir/tests/netns.sh" bash "$here/run.sh" "$build/local_server" "$build/device_simulator" \
  --screenshots "$source_dir/docs/screenshots"
