#!/usr/bin/env bash
# Fails when a source file differs from what clang-format-14 makes of it.
# In a git checkout it checks the files git knows (tracked, or untracked and
# not ignored); elsewhere (an unpacked archive, no git) every C++ file of the
# source directories. Finding no file at all is a failure, not a pass.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source_dirs=(TQRDevice TQRSPProcessor host tests examples bench fuzz)

if ! command -v clang-format-14 >/dev/null 2>&1; then
    echo "check-format: clang-format-14 not found (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

files=()
toplevel="$(git rev-parse --show-toplevel 2>/dev/null || true)"
if [ -n "$toplevel" ] && [ "$(cd "$toplevel" && pwd -P)" = "$(pwd -P)" ]; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc' |
        while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
else
    dirs=()
    for d in "${source_dirs[@]}"; do [ -d "$d" ] && dirs+=("$d"); done
    if [ ${#dirs[@]} -gt 0 ]; then
        mapfile -t files < <(find "${dirs[@]}" -type d -name build -prune -o -type f \
            \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) -print | sort)
    fi
fi

if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ source file found under $root: nothing was checked" >&2
    exit 1
fi
if ! clang-format-14 --dry-run --Werror "${files[@]}"; then
    echo "formatting differs: run clang-format-14 -i on the files above" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as clang-format-14 makes them"
