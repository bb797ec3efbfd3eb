#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the example
# host, and runs tqr-example with simulated equipment: two drivers (Modbus RTU
# and the power-supply protocol) through a few polling rounds, with the values
# they decode, the rules handed to the controller, the alarms it raises and
# the value reports its web service receives. Arguments go to tqr-example
# (see --help), e.g.: scripts/run-example.sh --rounds 8 --interval 500
#
# TQR_JOBS: parallel build jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"
bash scripts/install-deps.sh
build="$root/build/example"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_BUILD_TESTS=OFF \
    -DTQR_BUILD_BENCH=OFF -DTQR_BUILD_EXAMPLES=ON "${tqr_cmake_common[@]}" >/dev/null
cmake --build "$build" -j"$tqr_jobs" --target tqr-example
exec "$build/examples/tqr-example" "$@"
