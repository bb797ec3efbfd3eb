#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and
# idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail
# shellcheck source=lib/apt.sh
source "$(dirname "$0")/lib/apt.sh"

packages=(
  build-essential cmake pkg-config
  libboost-dev libboost-thread-dev libboost-date-time-dev
  libjsoncpp-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  clang-format-14
)
tqr_apt_install "${packages[@]}"
