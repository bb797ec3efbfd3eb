#!/usr/bin/env bash
# scripts/check-format.sh outside a git checkout: on a copy of the sources
# without .git, and with no git on PATH at all, it must still check every
# source file, catch a mis-formatted one, and fail on a tree with none.
# Usage: check-format-test.sh SOURCE_DIR
set -euo pipefail
src="$(cd "$1" && pwd)"
command -v clang-format-14 >/dev/null 2>&1 || { echo "no clang-format-14: skipped"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# PATH without git: links to everything else on it.
nogit="$work/nogit-bin"
mkdir "$nogit"
IFS=: read -r -a path_dirs <<<"$PATH"
for d in "${path_dirs[@]}"; do
    if [ -d "$d" ]; then ln -s "$d"/* "$nogit"/ 2>/dev/null || true; fi
done
rm -f "$nogit/git"
PATH="$nogit" command -v git >/dev/null 2>&1 && fail "git still on the reduced PATH"

dirs=(TQRDevice TQRSPProcessor host tests examples bench fuzz)
tree="$work/tree"
mkdir "$tree"
tar -C "$src" --exclude=build -cf - scripts .clang-format "${dirs[@]}" | tar -C "$tree" -xf -
[ ! -e "$tree/.git" ] || fail "the copy has a .git"
expected="$(cd "$tree" && find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) | wc -l)"
[ "$expected" -gt 0 ] || fail "no sources copied"

# check NAME EXPECTED_STATUS TREE [PATH]: runs the script, compares its status.
check() {
    local name="$1" want="$2" dir="$3" path="${4:-$PATH}" status=0
    PATH="$path" bash "$dir/scripts/check-format.sh" >"$work/$name.out" 2>&1 || status=$?
    if [ "$status" -ne "$want" ]; then
        cat "$work/$name.out" >&2
        fail "$name: status $status, expected $want"
    fi
}

for path in "$PATH" "$nogit"; do
    check formatted 0 "$tree" "$path"
    grep -q "^check-format: $expected files" "$work/formatted.out" ||
        fail "not every source checked (expected $expected): $(cat "$work/formatted.out")"
done

# A file under a build directory is not a source.
mkdir -p "$tree/examples/build"
printf 'int  f( ){return 1;}\n' >"$tree/examples/build/Generated.cpp"
check build-dir-skipped 0 "$tree" "$nogit"

printf 'int  f( ){return 1;}\n' >"$tree/TQRDevice/Misformatted.cpp"
for path in "$PATH" "$nogit"; do
    check misformatted 1 "$tree" "$path"
    grep -q "TQRDevice/Misformatted.cpp" "$work/misformatted.out" || fail "misformatted file not named"
done

empty="$work/empty"
mkdir -p "$empty/TQRDevice"
cp -r "$tree/scripts" "$tree/.clang-format" "$empty"/
for path in "$PATH" "$nogit"; do
    check empty 1 "$empty" "$path"
    grep -q "nothing was checked" "$work/empty.out" || fail "empty tree: $(cat "$work/empty.out")"
done
echo "ok: $expected files checked without git"
