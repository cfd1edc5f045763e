#!/usr/bin/env bash
# Installs the pinned npm packages of the browser tests (package-lock.json) into
# tests/browser/node_modules when they are missing or differ from the lock file.
# playwright-core never downloads a browser: the tests drive Debian's /usr/bin/chromium.
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v npm >/dev/null 2>&1; then
  echo "browser tests: npm is missing (install nodejs and npm)" >&2
  exit 1
fi

wanted=$(node -p "require('./package-lock.json').packages['node_modules/playwright-core'].version")
have=$(node -p "try { require('./node_modules/playwright-core/package.json').version } catch { '' }")
if [ "$wanted" = "$have" ]; then
  exit 0
fi

PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null
echo "browser tests: installed playwright-core $wanted"
