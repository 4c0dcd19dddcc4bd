#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each of them
# briefly (QUELTO_FUZZ_SECONDS in all, default 60), seeded with the inputs
# kept under tests/data/fuzz/<target without "fuzz_">/. An input that fails a
# target is copied there under libFuzzer's name (crash-<sha1>, leak-...,
# timeout-..., oom-...) and the run fails naming it: fix the fault and commit
# the file, the tests then replay it. Prints each target's rate at the end.
# Long fuzzing is done by hand with the same binaries.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
kept="$top/tests/data/fuzz"
total=${QUELTO_FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUELTO_SANITIZE=ON -DQUELTO_BUILD_FUZZ=ON -DQUELTO_BUILD_TESTS=OFF -DQUELTO_BUILD_BENCH=OFF \
  -DQUELTO_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "${QUELTO_JOBS:-$(nproc)}" --target fuzz_all

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz: no targets"; exit 0; }
seconds=$(( total / ${#targets[@]} ))
[ "$seconds" -ge 5 ] || seconds=5

# Fast unwinding, as the tests have it: the slow unwinder on every allocation
# made the allocation-heavy targets (flash pages, track records) three to
# five times slower, and the leak suppressions match either way.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
TIMEFORMAT='%U %S'
status=0
rates=()
finds=()
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  folder="$kept/${name#fuzz_}"
  [ -d "$folder" ] || [ ! -d "$kept/$name" ] || folder="$kept/$name"
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [ -d "$folder" ] && seeds+=("$folder")
  dict=()
  [ -f "$top/fuzz/$name.dict" ] && dict+=("-dict=$top/fuzz/$name.dict")
  echo "fuzz: $name for ${seconds}s"
  # The processor time beside the rate: a run starved by other work on its
  # cores shows a rate far below what its processor time allows.
  if ! { time "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "${dict[@]}" "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1; } \
       2> "$build/$name.time"; then
    tail -n 60 "$build/$name.log"
    status=1
    found=0
    for file in "$crashes"/*; do
      [ -f "$file" ] || continue
      mkdir -p "$folder"
      cp "$file" "$folder/"
      finds+=("${folder#"$top"/}/$(basename "$file")")
      found=1
    done
    [ "$found" = 1 ] || finds+=("$name failed without an input; see $build/$name.log")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$name.log" | tail -n 1)
  cpu=$(tail -n 1 "$build/$name.time" | awk '{ printf "%.1f", $1 + $2 }')
  rates+=("$(printf '%-22s %8s inputs/s  (%s inputs, %s s processor time)' "$name" "${rate:-?}" "${runs:-?}" "${cpu:-?}")")
done
echo "---- fuzz rates ----"
printf '%s\n' "${rates[@]}"
if [ "$status" -ne 0 ]; then
  echo "---- fuzz finds, kept for the tests to replay ----"
  printf '%s\n' "${finds[@]}"
fi
exit $status
