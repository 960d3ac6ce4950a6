#!/usr/bin/env bash
# Installs the CycloneDX reference validator the tests check every
# sbom.cdx.json with: @cyclonedx/cyclonedx-library (it ships the format's
# JSON schemas) and the schema engine it validates with, all pinned, into
# build/cyclonedx-deps. Fails when the registry cannot be reached: a
# validation that does not run must not pass quietly.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
deps="${KAVRIN_CYCLONEDX_DEPS:-$root/build/cyclonedx-deps}"
library="10.3.0"
packages=("@cyclonedx/cyclonedx-library@$library" "ajv@8.17.1" "ajv-formats@3.0.1" "ajv-formats-draft2019@1.6.1")

installed="$(node -p "require('$deps/node_modules/@cyclonedx/cyclonedx-library/package.json').version" 2>/dev/null || true)"
if [ "$installed" = "$library" ] && [ -d "$deps/node_modules/ajv-formats-draft2019" ]; then
  exit 0
fi
mkdir -p "$deps"
if ! timeout 600 npm install --prefix "$deps" --no-audit --no-fund --no-save "${packages[@]}"; then
  echo "ERROR: npm could not install ${packages[*]} into $deps; sbom.cdx.json cannot be validated" >&2
  exit 1
fi
