#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and prints the
# classes and functions it exports.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S "$root" -B "$root/build/main" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/main" -j"$(nproc)" --target tqrdevice
lib="$(ls "$root"/build/main/libtqrdevice.so.* | head -n1)"
echo "== $(basename "$lib"): $(objdump -p "$lib" | awk '/SONAME/ {print $2}')"
echo "== exported functions"
nm -D --defined-only -C "$lib" | awk '$2 == "T" { $1=""; $2=""; sub(/^  /, ""); print }' | sort -u
echo "== exported data"
nm -D --defined-only -C "$lib" | awk '$2 ~ /^[BDRV]$/ { $1=""; $2=""; sub(/^  /, ""); print }' | sort -u
