#!/usr/bin/env bash
# Installs what is missing, checks formatting, then builds and runs every test
# twice: in a normal build and under AddressSanitizer + UndefinedBehaviorSanitizer.
# The sanitizer build keeps assert() active, so the tests of its aborts run.
#
# TQR_JOBS: parallel build and test jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"

bash scripts/install-deps.sh
bash scripts/check-format.sh

run_suite() {
    local dir="$1"; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tqr_cmake_common[@]}" "$@" >/dev/null
    cmake --build "$dir" -j"$tqr_jobs"
    ctest --test-dir "$dir" -j"$tqr_jobs" --output-on-failure --timeout 300
}

echo "== normal build"
run_suite "$root/build/tests"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build, assertions on"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_suite "$root/build/sanitize" -DTQR_SANITIZE=ON -DTQR_KEEP_ASSERTS=ON -DTQR_BUILD_BENCH=OFF
