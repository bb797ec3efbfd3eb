#!/usr/bin/env bash
# Fails when a source file differs from what clang-format-14 makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit 0
if ! clang-format-14 --dry-run --Werror "${files[@]}"; then
    echo "formatting differs: run clang-format-14 -i on the files above" >&2
    exit 1
fi
