#!/usr/bin/env bash
# Checks that every C++ source and header of the tree is formatted as .clang-format says.
# Build directories (build*/) and .git are skipped. Prints the offending lines and fails if any
# file would change; `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(find . \( -name '.git' -o -name 'build*' -o -name 'out' \) -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no sources found" >&2
  exit 1
fi
clang-format --dry-run -Werror "${files[@]}"
