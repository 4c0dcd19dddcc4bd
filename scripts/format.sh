#!/usr/bin/env bash
# Applies .clang-format to every tracked C/C++ source (tests/data/ left out).
# With --check nothing is written: the files that would change are listed and
# the command fails when there is one. Other versions of clang-format lay code
# out differently, so version 14 (Debian 12's) is required.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tool=${CLANG_FORMAT:-clang-format}
version=$("$tool" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "format.sh: clang-format 14 needed, found '$("$tool" --version)'" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h' ':!:tests/data/**')
if [ "${1:-}" = --check ]; then
  changed=$("$tool" --style=file --dry-run "${files[@]}" 2>&1 \
    | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  [ -z "$changed" ] && exit 0
  echo "$changed"
  exit 1
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" --style=file -i
