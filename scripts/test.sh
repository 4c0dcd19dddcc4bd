#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (tests, benchmarks, fuzz replays) and runs the
# tests; then builds the thread-heavy test executables (Datalayer,
# Communication, Update) with ThreadSanitizer and runs the Datalayer and
# Communication classes and those labelled ThreadSanitizer; then runs the
# libFuzzer targets briefly. Prints the time of each stage at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)
build="$top/build/test"
tsan="$top/build/tsan"

stages=()
stage_start=$SECONDS
stage_name=""
begin() {
  stage_name=$1
  stage_start=$SECONDS
}
end() {
  stages+=("$(printf '%-16s %4d:%02d' "$stage_name" $(((SECONDS - stage_start) / 60)) $(((SECONDS - stage_start) % 60)))")
  stage_name=""
}
# The test folders run by this invocation, for the slowest classes at the end.
ran=()
# The ten slowest classes of a ctest run, from its own log of this run (the
# cost file ctest keeps averages over runs and leaves out failed classes).
slowest() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  echo "---- ten slowest classes, $2 (s) ----"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /^Test time = / && name != "" { printf "%8.1f  %s\n", $4, name; name = "" }' "$log" \
    | sort -rn | head -n 10
}
report() {
  [ -z "$stage_name" ] || end
  local entry
  for entry in "${ran[@]}"; do
    slowest "${entry%%:*}" "${entry#*:}"
  done
  echo "---- stage times (min:s) ----"
  printf '%s\n' "${stages[@]}"
}
trap report EXIT

# Repeats what failed where it is seen: the full output above can be long.
failures() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  echo "---- failed checks and sanitizer findings ----"
  grep -E -A14 '^FAIL!|ERROR: (Address|Leak|UndefinedBehavior|Thread)Sanitizer|WARNING: ThreadSanitizer|Sanitizer:DEADLYSIGNAL|runtime error:|^(Direct|Indirect) leak' "$log" \
    | grep -E -v '^QDEBUG' | head -n 200 || true
}

begin build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELTO_SANITIZE=ON \
      -DQUELTO_BUILD_TESTS=ON -DQUELTO_BUILD_BENCH=ON -DQUELTO_UNITY_BUILD=ON
cmake --build "$build" -j "$jobs"
end

export QT_QPA_PLATFORM=offscreen
begin tests
ran+=("$build:tests")
if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"; then
  failures "$build"
  exit 1
fi
end

# Data races show only in a build of their own; the areas whose classes run
# threads of their own, and single classes of other areas labelled
# ThreadSanitizer (tests/CMakeLists.txt).
begin ThreadSanitizer
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELTO_TSAN=ON \
      -DQUELTO_BUILD_TESTS=ON -DQUELTO_BUILD_BENCH=OFF -DQUELTO_UNITY_BUILD=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target test_Datalayer test_Communication test_Update
ran+=("$tsan:ThreadSanitizer")
export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp second_deadlock_stack=1 history_size=4"
if ! ctest --test-dir "$tsan" -j "$jobs" -L '^(Datalayer|Communication|ThreadSanitizer)$' "$@" >"$tsan/ctest.log" 2>&1; then
  grep -E '(Passed|Failed|Timeout|Exception).* sec$|tests passed' "$tsan/ctest.log" | grep -v ' Passed ' || true
  # Each finding by the first frame of ours in it (not the stand-ins that
  # tell the sanitizer the toolkit's orders), most frequent first. Source
  # paths are absolute or, from a compiler cache with a base folder,
  # relative to the build folder.
  echo "---- ThreadSanitizer findings (count, first frame of ours) ----"
  awk '
    /WARNING: ThreadSanitizer:/ { if (open) print key; open = 1; key = "(toolkit frames only)"; found = 0; next }
    open && !found && /^ +#[0-9]+ / && $0 !~ /_autogen\// && $0 !~ /tests\/support\/ThreadSanitizer/ \
         && match($0, /(Sources|tests|platforms|fuzz)\/[^ ]*:[0-9]+/) {
      where = substr($0, RSTART, RLENGTH); name = $0; sub(/^ +#[0-9]+ /, "", name); sub(/\(.*$/, "", name)
      key = name " " where; found = 1 }
    END { if (open) print key }' "$tsan/Testing/Temporary/LastTest.log" | sort | uniq -c | sort -rn | head -n 60
  failures "$tsan"
  # Any finding fails the command; QUELTO_TSAN_STRICT=0 only reports them
  # (to look at several at once while mending them).
  if [ "${QUELTO_TSAN_STRICT:-1}" = 1 ]; then
    exit 1
  fi
  echo "ThreadSanitizer: findings above (reported only, QUELTO_TSAN_STRICT=0)"
fi
end

if [ -x "$top/fuzz/run-brief.sh" ]; then
  begin fuzz
  "$top/fuzz/run-brief.sh"
  end
fi
