#!/usr/bin/env bash
# Installs what is missing, builds the optimised scanner, stages the package
# and runs it: scripts/run.sh <scanner options>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" release >&2
exec "$root/build/package/velora" kavrin "$@"
