#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus. Fails on any crash, leak or
# sanitizer report.
#
# TQR_JOBS: parallel build jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"
bash scripts/install-deps.sh
# shellcheck source=lib/apt.sh
source "$root/scripts/lib/apt.sh"
tqr_apt_install clang-14 libclang-rt-14-dev

build="$root/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQR_FUZZ=ON -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_EXAMPLES=OFF -DTQR_BUILD_BENCH=OFF "${tqr_cmake_common[@]}" >/dev/null
cmake --build "$build" -j"$tqr_jobs"

seconds="${FUZZ_SECONDS:-60}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
pids=()
names=()
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name="$(basename "$bin")"; name="${name#fuzz_}"
    work="$build/corpus/$name"; mkdir -p "$work"
    seeds="$root/fuzz/corpus/$name"
    (
        cd "$build"
        "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$build/crash-$name-" "$work" "$seeds" >"$build/$name.log" 2>&1
    ) &
    pids+=($!); names+=("$name")
done
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/${names[$i]}.log" | awk '{print $2}') runs)"
    else
        echo "fuzz ${names[$i]}: FAILED"; tail -n 40 "$build/${names[$i]}.log"; status=1
    fi
done
exit $status
