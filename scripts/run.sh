#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# Extra arguments go to the program (for example --help).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUELTO_BUILD_TESTS=OFF -DQUELTO_BUILD_BENCH=OFF ${QUELTO_EDITION:+-DQUELTO_EDITION=$QUELTO_EDITION}
cmake --build "$top/build/run" --target quelto
exec "$top/build/run/Quelto" "$@"
