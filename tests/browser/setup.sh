#!/usr/bin/env bash
# Installs the one npm package the browser tests need (playwright-core, which
# drives Debian's Chromium) into build/browser-deps. Fails when the registry
# cannot be reached: the browser tests must not be skipped quietly.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
deps="${KAVRIN_BROWSER_DEPS:-$root/build/browser-deps}"
version="1.66.0"

installed="$(node -p "require('$deps/node_modules/playwright-core/package.json').version" 2>/dev/null || true)"
if [ "$installed" = "$version" ]; then
  exit 0
fi
mkdir -p "$deps"
if ! timeout 600 npm install --prefix "$deps" --no-audit --no-fund --no-save "playwright-core@$version"; then
  echo "ERROR: npm could not install playwright-core@$version into $deps; the browser tests cannot run" >&2
  exit 1
fi
