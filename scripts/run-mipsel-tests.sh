#!/usr/bin/env bash
# Cross-builds the library and every test suite for the target (32-bit MIPS
# little-endian glibc, Debian mipsel) and runs the suites under qemu-mipsel.
# Installs what is missing first (see install-mipsel-deps.sh).
#
# TQR_JOBS: parallel build and test jobs (default: nproc).
# TQR_WERROR=ON|OFF: warnings are errors (default ON when CI=true).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"

export TQR_MIPSEL_SYSROOT="${TQR_MIPSEL_SYSROOT:-$root/build/mipsel-sysroot}"
bash scripts/install-mipsel-deps.sh

build="$root/build/mipsel"
echo "== mipsel cross build, tests under qemu-mipsel"
# The toolchain file sets CMAKE_CROSSCOMPILING_EMULATOR to qemu-mipsel with
# the sysroot as its root: gtest_discover_tests lists and ctest runs every
# test executable through it.
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" \
  -DTQR_MIPSEL_SYSROOT="$TQR_MIPSEL_SYSROOT" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQR_BUILD_BENCH=OFF "${tqr_cmake_common[@]}" >/dev/null
cmake --build "$build" -j"$tqr_jobs"
ctest --test-dir "$build" -j"$tqr_jobs" --output-on-failure --timeout 600
