#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them once. Arguments go to the
# benchmark binary (for example --benchmark_filter=crc or
# --benchmark_format=json). BENCH_BUILD_DIR picks the build directory.
# With --table first, the run also ends with the README's tables
# (scripts/bench-table.py), ready to be copied.
#
# TQR_JOBS: parallel build jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"

bash scripts/install-deps.sh

build="${BENCH_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTQR_BUILD_BENCH=ON \
    -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_EXAMPLES=OFF -DTQR_SANITIZE=OFF -DTQR_TSAN=OFF \
    -DTQR_FUZZ=OFF "${tqr_cmake_common[@]}" >/dev/null
cmake --build "$build" -j"$tqr_jobs" --target tqr_bench

model="$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)"
echo "== machine: ${model:-unknown} ($(nproc) CPUs), $(uname -srm)"
echo "== compiler: $("${CXX:-c++}" --version 2>/dev/null | head -n1)"
if [ "${1:-}" != "--table" ]; then
    exec "$build/bench/tqr_bench" "$@"
fi
shift
# shellcheck source=lib/apt.sh
source "$root/scripts/lib/apt.sh"
tqr_apt_install python3
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/tqr_bench" --benchmark_out="$json" --benchmark_out_format=json "$@"
echo
python3 "$root/scripts/bench-table.py" "$json" \
    "Machine: ${model:-unknown} ($(nproc) CPUs), $(uname -srm), $("${CXX:-c++}" --version 2>/dev/null | head -n1), Release build."
