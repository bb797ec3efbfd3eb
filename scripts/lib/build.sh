# shellcheck shell=bash
# Sourced by the build scripts: settings taken from the environment.
#
#   TQR_JOBS    parallel jobs of cmake --build and ctest (default: nproc).
#               Lower it where memory is short: the GoogleMock suites are
#               heavy to compile.
#   TQR_WERROR  ON: compiler warnings are errors. Default ON when CI=true,
#               otherwise OFF.

tqr_jobs="${TQR_JOBS:-$(nproc)}"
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
