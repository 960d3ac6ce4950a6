#!/usr/bin/env bash
# The plain tool chain doing the byte work of a Java scan: every archive of the
# tree is hashed with sha256sum and extracted whole with unzip or tar into a
# scratch folder; archives found inside are handled the same way, in turn, and
# each scratch folder is removed once its archive is done.
#   toolchain.sh <tree> <scratch-folder>
# Prints "archives <n>" (outer and nested) when done.
set -euo pipefail
tree=$1
scratch=$2
mkdir -p "$scratch"
count=0

# Archives by name, as find selects them: only these reach the shell loop.
# The whole list is read before any archive is handled: a find still running
# behind a loop while the loop's body starts other process substitutions can
# leave bash waiting on it while it waits, blocked, on its full pipe.
archives_below() {  # <folder> <array name>
  mapfile -d '' -t "$2" < <(find "$1" -type f \( -iname '*.jar' -o -iname '*.war' -o -iname '*.ear' -o -iname '*.zip' \
    -o -iname '*.tar' -o -iname '*.tar.gz' -o -iname '*.tgz' \) -print0)
}

handle() {
  local file=$1 dir inner
  local -a inners
  count=$((count + 1))
  sha256sum "$file" >/dev/null
  dir=$(mktemp -d -p "$scratch")
  case "${file,,}" in
    *.tar|*.tar.gz|*.tgz) tar -xf "$file" -C "$dir" 2>/dev/null || true ;;
    *) unzip -qq -o "$file" -d "$dir" >/dev/null 2>&1 || true ;;
  esac
  archives_below "$dir" inners
  for inner in "${inners[@]}"; do handle "$inner"; done
  rm -rf "$dir"
}

archives_below "$tree" outers
for file in "${outers[@]}"; do handle "$file"; done
echo "archives $count"
