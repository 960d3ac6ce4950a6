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
archives_below() {
  find "$1" -type f \( -iname '*.jar' -o -iname '*.war' -o -iname '*.ear' -o -iname '*.zip' \
    -o -iname '*.tar' -o -iname '*.tar.gz' -o -iname '*.tgz' \) -print0
}

handle() {
  local file=$1 dir inner
  count=$((count + 1))
  sha256sum "$file" >/dev/null
  dir=$(mktemp -d -p "$scratch")
  case "${file,,}" in
    *.tar|*.tar.gz|*.tgz) tar -xf "$file" -C "$dir" 2>/dev/null || true ;;
    *) unzip -qq -o "$file" -d "$dir" >/dev/null 2>&1 || true ;;
  esac
  while IFS= read -r -d '' inner; do handle "$inner"; done < <(archives_below "$dir")
  rm -rf "$dir"
}

while IFS= read -r -d '' file; do handle "$file"; done < <(archives_below "$tree")
echo "archives $count"
