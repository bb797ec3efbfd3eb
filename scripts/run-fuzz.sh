#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus. Fails on any crash, leak or
# sanitizer report. At the end it prints, per target, how many edges of the
# functions that matter the final corpus reaches.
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
    dict=(); [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
    (
        cd "$build"
        "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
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

# Coverage of the final corpus (new units and seeds): one more pass over it,
# no mutation, then libFuzzer's per-function edge counts.
export PATH="/usr/lib/llvm-14/bin:$PATH"  # llvm-symbolizer names the functions
# PMBusProtocol::process runs its steps in the members listed after it.
functions='SPModbus::process SPModbus::Deliver PMBusProtocol::process PMBusProtocol::AppendToFrame
PMBusProtocol::StartFrame PMBusProtocol::Overflow PMBusProtocol::ChecksumHolds
PMBusProtocol::DecodeText PMBusProtocol::LengthCheckHolds PMBusProtocol::ErrorReturn
PMBusProtocol::HandOver PMBusProtocol::write_pmbus_cmd PMBusProtocol::InitSetting tivu_check_confirmation tivu_compute_data_length_after_meta
tivu_compute_response_length_from_request TQRVDevice::DeviceIoControl
TQRVDevice::UpdateThresholdSetting TQRVDevice::SetAOAlarmRule TQRVDevice::SetAOReportSetting
TQRVDevice::CheckAOReport TQRVDevice::CheckThreshold TQRSPDevice::Init'
for name in "${names[@]}"; do
    bin="$build/fuzz/fuzz_$name"
    log="$build/$name.coverage"
    if ! (cd "$build" && "$bin" -runs=0 -print_coverage=1 "$build/corpus/$name" "$root/fuzz/corpus/$name" \
        >"$log" 2>&1); then
        echo "coverage $name: FAILED"; tail -n 20 "$log"; status=1; continue
    fi
    units="$(find "$build/corpus/$name" "$root/fuzz/corpus/$name" -type f | wc -l)"
    echo "coverage $name ($units inputs):"
    # Overloads are summed; functions the target never reaches are left out.
    awk -v list="$functions" '
        BEGIN { n = split(list, want, /[ \n]+/) }
        /^(UN)?COVERED_FUNC: / {
            split($5, e, "/")
            for (i = 1; i <= n; ++i)
                if (want[i] != "" && ($6 == want[i] || index($6, want[i] "(") == 1)) { got[i] += e[1]; all[i] += e[2] }
        }
        END {
            for (i = 1; i <= n; ++i)
                if (got[i] > 0) printf "  %-45s %5d/%-5d edges\n", want[i], got[i], all[i]
        }' "$log"
done
exit $status
