#!/usr/bin/env bash
# Builds and runs every test under ThreadSanitizer (the value-report uploads
# are the library's only threads).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_TSAN=ON \
    -DTQR_BUILD_BENCH=OFF -DTQR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$root/build/tsan" -j"$(nproc)"
ctest --test-dir "$root/build/tsan" -j"$(nproc)" --output-on-failure --timeout 300
