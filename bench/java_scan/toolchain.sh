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

is_archive() {
  case "${1,,}" in
    *.jar|*.war|*.ear|*.zip|*.tar|*.tar.gz|*.tgz) return 0 ;;
  esac
  return 1
}

handle() {
  local file=$1 dir
  count=$((count + 1))
  sha256sum "$file" >/dev/null
  dir=$(mktemp -d -p "$scratch")
  case "${file,,}" in
    *.tar|*.tar.gz|*.tgz) tar -xf "$file" -C "$dir" 2>/dev/null || true ;;
    *) unzip -qq -o "$file" -d "$dir" >/dev/null 2>&1 || true ;;
  esac
  local inner
  while IFS= read -r -d '' inner; do
    if is_archive "$inner"; then handle "$inner"; fi
  done < <(find "$dir" -type f -print0)
  rm -rf "$dir"
}

while IFS= read -r -d '' file; do
  if is_archive "$file"; then handle "$file"; fi
done < <(find "$tree" -type f -print0)
echo "archives $count"
