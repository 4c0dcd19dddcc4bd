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
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
if [ -x "$top/fuzz/run-brief.sh" ]; then
  "$top/fuzz/run-brief.sh"
fi
