#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each of them
# briefly (QUELTO_FUZZ_SECONDS in all, default 60). A crashing input is kept
# under build/fuzz/crashes/; copy it to tests/data/fuzz/<area>/ so the
# ordinary tests replay it. Long fuzzing is done by hand with the same binaries.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
total=${QUELTO_FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUELTO_SANITIZE=ON -DQUELTO_BUILD_FUZZ=ON -DQUELTO_BUILD_TESTS=OFF -DQUELTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz: no targets"; exit 0; }
seconds=$(( total / ${#targets[@]} ))
[ "$seconds" -ge 5 ] || seconds=5

export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds+=("$top/fuzz/corpus/$name")
  [ -d "$top/tests/data/fuzz/${name#fuzz_}" ] && seeds+=("$top/tests/data/fuzz/${name#fuzz_}")
  dict=()
  [ -f "$top/fuzz/$name.dict" ] && dict+=("-dict=$top/fuzz/$name.dict")
  echo "fuzz: $name for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "${dict[@]}" "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log"
    echo "fuzz: $name failed; inputs kept in $crashes"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$name.log" || true
  fi
done
exit $status
