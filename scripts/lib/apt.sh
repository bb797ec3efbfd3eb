# shellcheck shell=bash
# Sourced by the scripts that install Debian packages on the machine.

# apt-get as root: through sudo when not root, never asking questions, and
# waiting for another apt or dpkg run to let go of its lock.
tqr_apt_get() {
    local cmd=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "apt: not root and no sudo: cannot run apt-get $*" >&2
            return 1
        fi
        cmd=(sudo "${cmd[@]}")
    fi
    "${cmd[@]}" "$@"
}

# tqr_apt_install [apt-get install option...] package...
# Installs those of the packages that are not installed yet. Quiet and
# idempotent: when everything is present it does nothing and prints nothing,
# and the package lists are updated only when something is missing.
# Arguments starting with '-' go to apt-get install (e.g. --no-remove).
tqr_apt_install() {
    local install_opts=() missing=() arg status
    for arg in "$@"; do
        case "$arg" in
        -*) install_opts+=("$arg") ;;
        *)
            status="$(dpkg-query -W -f='${Status}\n' "$arg" 2>/dev/null || true)"
            case "$status" in
            *"install ok installed"*) ;;
            *) missing+=("$arg") ;;
            esac
            ;;
        esac
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    tqr_apt_get update -qq >/dev/null
    tqr_apt_get install -y -qq --no-install-recommends "${install_opts[@]}" "${missing[@]}" >/dev/null
}
