#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each
# tests/fuzz/fuzz_*.cpp for a bounded time; a crash, leak or time-out fails.
#   KAVRIN_FUZZ_SECONDS   time per target (default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds=${KAVRIN_FUZZ_SECONDS:-20}
jobs=${KAVRIN_JOBS:-2}
dir=build/fuzz

targets=()
for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIN_FUZZ=ON \
  -DKAVRIN_SANITIZE=ON -DKAVRIN_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

# Small seed archives, so the runs start from valid input.
seed_archives() {
  local zip_dir=$1 tar_dir=$2 work
  work=$(mktemp -d)
  mkdir -p "$work/src/META-INF" "$work/src/lib"
  printf 'Manifest-Version: 1.0\n' >"$work/src/META-INF/MANIFEST.MF"
  printf 'payload' >"$work/src/lib/a.txt"
  ln -s ../lib "$work/src/lib/up"
  (cd "$work/src" && zip -qry "$zip_dir/seed.jar" . && zip -qr -Z bzip2 "$zip_dir/seed-bzip2.zip" META-INF)
  (cd "$work/src" && tar -cf "$tar_dir/seed.tar" . && tar -czf "$tar_dir/seed.tar.gz" . \
    && tar -cjf "$tar_dir/seed.tar.bz2" . && tar -cJf "$tar_dir/seed.tar.xz" .)
  rm -rf "$work"
}
mkdir -p "$dir/corpus" "$dir/artifacts"
for target in "${targets[@]}"; do mkdir -p "$dir/corpus/$target"; done
if [ -z "$(ls -A "$dir/corpus/fuzz_zip_precheck" 2>/dev/null)" ] && [ -d "$dir/corpus/fuzz_tar_precheck" ]; then
  seed_archives "$root/$dir/corpus/fuzz_zip_precheck" "$root/$dir/corpus/fuzz_tar_precheck"
fi

# A small node inventory with every kind of section.
inventory_seeds="$dir/corpus/fuzz_node_inventory"
if [ -d "$inventory_seeds" ] && [ -z "$(ls -A "$inventory_seeds")" ]; then
  printf '%s\n' 'lonely ssh_user=a' '[web:vars]' "scan_dir='/a,/b'" '[prod:children]' 'web  # tier' '[web]' \
    '10.0.0.5:2222 ssh_user="u v" ssh_port=22' '[fe80::1]:2022' 'web[01:03].example' >"$inventory_seeds/seed.conf"
fi

# Small seed libraries of two machines, so the ELF runs start from real tables.
if [ -d "$dir/corpus/fuzz_elf_reader" ] && [ -z "$(ls -A "$dir/corpus/fuzz_elf_reader")" ]; then
  seed_src=$(mktemp -d)
  printf 'int Java_a_B_c(void){return 1;}\nint JNI_OnLoad(void*v,void*r){(void)v;(void)r;return 0;}\n' >"$seed_src/a.c"
  gcc -shared -fPIC -o "$dir/corpus/fuzz_elf_reader/x86_64.so" "$seed_src/a.c"
  if command -v aarch64-linux-gnu-gcc >/dev/null; then
    aarch64-linux-gnu-gcc -shared -fPIC -s -o "$dir/corpus/fuzz_elf_reader/aarch64.so" "$seed_src/a.c"
  fi
  rm -rf "$seed_src"
fi

# A Go blob of each layout and a crate list, so the runs start from the
# shapes the readers take apart.
if [ -d "$dir/corpus/fuzz_go_buildinfo" ] && [ -z "$(ls -A "$dir/corpus/fuzz_go_buildinfo")" ]; then
  go_header='\xff Go buildinf:'
  # The module text sits between two 16-byte frames; its length (68) leads it.
  printf "\x00${go_header}\x08\x02%016d\x08go1.21.3\x44SSSSSSSSSSSSSSSSmod\tex.com/a\tv1\t\nbuild\tGOARCH=arm64\nEEEEEEEEEEEEEEEE" 0 \
    >"$dir/corpus/fuzz_go_buildinfo/inline"
  printf "\x04${go_header}\x08\x00" >"$dir/corpus/fuzz_go_buildinfo/pointer-header"
fi
if [ -d "$dir/corpus/fuzz_rust_crates" ] && [ -z "$(ls -A "$dir/corpus/fuzz_rust_crates")" ]; then
  printf '\x01{"packages":[{"name":"a","version":"1.0","kind":"build"},{"name":"b","version":"2"}]}' \
    >"$dir/corpus/fuzz_rust_crates/list"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The targets' scratch folders; libFuzzer exits without cleaning up.
export TMPDIR="$root/$dir/tmp"
status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  if ! "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus/$target" >"$dir/$target.log" 2>&1; then
    echo "FAILED: $target (see $dir/$target.log and $dir/artifacts/)"
    tail -n 40 "$dir/$target.log"
    status=1
  else
    tail -n 1 "$dir/$target.log"
  fi
done
rm -rf "$TMPDIR"
exit $status
