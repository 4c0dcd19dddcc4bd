#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (tests, benchmarks, fuzz targets) and runs the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)
build="$top/build/test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELTO_SANITIZE=ON \
      -DQUELTO_BUILD_TESTS=ON -DQUELTO_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"; then
  # The full output above can be long; repeat what failed where it is seen.
  log="$build/Testing/Temporary/LastTest.log"
  if [ -f "$log" ]; then
    echo "---- failed checks and sanitizer findings ----"
    grep -E -A14 '^FAIL!|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|^(Direct|Indirect) leak' "$log" \
      | grep -E -v '^QDEBUG' | head -n 200 || true
  fi
  exit 1
fi
if [ -x "$top/fuzz/run-brief.sh" ]; then
  "$top/fuzz/run-brief.sh"
fi
