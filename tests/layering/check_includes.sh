#!/usr/bin/env bash
# Every library includes only floors below it: a collector never reaches up
# into the scan order or a writer, and the floor never reaches into a
# collector. Prints each offending include and fails.
#   check_includes.sh <source folder>
set -uo pipefail
src=${1:?source folder}
status=0

# folder (below src/) : include prefixes it must not use
rules=(
  "error:base/ log/ format/ passphrase/ options/ collector/ report/ multi_node/ scan/ main/ platform/"
  "base:log/ format/ passphrase/ options/ collector/ report/ multi_node/ scan/ main/ platform/"
  "log:format/ passphrase/ options/ collector/ report/ multi_node/ scan/ main/ platform/"
  "format:passphrase/ options/ collector/ report/ multi_node/ scan/ main/ platform/"
  "passphrase:options/ collector/ report/ multi_node/ scan/ main/"
  "options:collector/ report/ multi_node/ scan/ main/"
  "collector:report/ multi_node/ scan/ main/"
  "report:multi_node/ scan/ main/"
  "multi_node:collector/ report/ scan/ main/"
  "scan:main/"
)

for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  [ -d "$src/$folder" ] || continue
  for prefix in ${rule#*:}; do
    while IFS= read -r hit; do
      echo "$hit: $folder/ must not include from $prefix"
      status=1
    done < <(grep -rn --include='*.h' --include='*.cpp' "^#include \"$prefix" "$src/$folder")
  done
done

# Within the collectors, shared glue stays below the collectors it serves.
# folder below collector/ : the collector folders it may include
glue=(
  "util:util"
  "compatibility:compatibility util"
  "archive:archive"
  "file_index:file_index"
  "line_count:line_count util"
  "java/classfile:java/classfile"
  "elf:elf"
)
for rule in "${glue[@]}"; do
  folder=${rule%%:*}
  [ -d "$src/collector/$folder" ] || continue
  allowed=$(printf '%s\n' ${rule#*:} | sed 's|.*|#include "collector/&/|')
  while IFS= read -r hit; do
    echo "$hit: collector/$folder/ must not include that collector"
    status=1
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "collector/' "$src/collector/$folder" |
           grep -vF "$allowed")
done

[ "$status" -eq 0 ] && echo "includes follow the floors"
exit "$status"
