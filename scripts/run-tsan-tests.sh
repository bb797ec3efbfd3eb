#!/usr/bin/env bash
# Builds and runs every test under ThreadSanitizer (the value-report uploads
# are the library's only threads).
#
# TQR_JOBS: parallel build and test jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"
bash scripts/install-deps.sh
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_TSAN=ON \
    -DTQR_BUILD_BENCH=OFF -DTQR_BUILD_EXAMPLES=OFF "${tqr_cmake_common[@]}" >/dev/null
cmake --build "$root/build/tsan" -j"$tqr_jobs"
ctest --test-dir "$root/build/tsan" -j"$tqr_jobs" --output-on-failure --timeout 300
