# shellcheck shell=bash
# Sourced by the build scripts: settings taken from the environment.
#
#   TQR_JOBS    parallel jobs of cmake --build and ctest (default: the
#               number of CPUs, but no more than one per 2 GiB of available
#               memory: the GoogleMock suites are heavy to compile).
#   TQR_WERROR  ON: compiler warnings are errors. Default ON when CI=true,
#               otherwise OFF.

tqr_default_jobs() {
    local cpus mem_kib by_memory
    cpus="$(nproc)"
    mem_kib="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
    if [[ "$mem_kib" =~ ^[0-9]+$ ]]; then
        by_memory=$((mem_kib / (2 * 1024 * 1024)))
        [ "$by_memory" -lt 1 ] && by_memory=1
        [ "$by_memory" -lt "$cpus" ] && cpus="$by_memory"
    fi
    echo "$cpus"
}
tqr_jobs="${TQR_JOBS:-$(tqr_default_jobs)}"
if ! [[ "$tqr_jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "TQR_JOBS must be a positive number of jobs, not '$tqr_jobs'" >&2
    exit 1
fi

if [ -z "${TQR_WERROR:-}" ]; then
    case "${CI:-}" in
    true | TRUE | True | 1) TQR_WERROR=ON ;;
    *) TQR_WERROR=OFF ;;
    esac
fi
case "$TQR_WERROR" in
ON | on | 1 | TRUE | true) TQR_WERROR=ON ;;
OFF | off | 0 | FALSE | false) TQR_WERROR=OFF ;;
*)
    echo "TQR_WERROR must be ON or OFF, not '$TQR_WERROR'" >&2
    exit 1
    ;;
esac
# Passed to every configure, so a build directory never keeps the setting
# of an earlier run.
# shellcheck disable=SC2034 # used by the scripts that source this
tqr_cmake_common=(-DTQR_WERROR="$TQR_WERROR")
