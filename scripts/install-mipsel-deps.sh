#!/usr/bin/env bash
# Installs what the mipsel cross build needs. Quiet and idempotent: when
# everything is present it does nothing and prints nothing.
#
# The machine gets only amd64 packages (the cross compiler and qemu-user).
# The target's headers and libraries come from Debian's mipsel packages,
# downloaded through a private apt state and unpacked into a sysroot of the
# build's own: nothing goes through dpkg, so the native packages are never
# replaced, downgraded or removed (installing mipsel packages multiarch would
# force the Multi-Arch: same ones onto the mipsel versions).
#
# The sysroot is $TQR_MIPSEL_SYSROOT, by default build/mipsel-sysroot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sysroot="${TQR_MIPSEL_SYSROOT:-$root/build/mipsel-sysroot}"
triplet=mipsel-linux-gnu
# shellcheck source=lib/apt.sh
source "$root/scripts/lib/apt.sh"
export DEBIAN_FRONTEND=noninteractive

# --- host packages ---------------------------------------------------------
# --no-remove: fail rather than let apt trade away anything already here.
tqr_apt_install --no-remove cmake "g++-$triplet" qemu-user

# --- target sysroot --------------------------------------------------------
# libstdc++ and libgcc must be those of the cross compiler's release.
gcc_major="$($triplet-g++ -dumpversion)"
gcc_major="${gcc_major%%.*}"
target_packages=(
  libc6-dev "libstdc++-$gcc_major-dev" "libgcc-$gcc_major-dev"
  libboost-dev libboost-thread-dev libboost-date-time-dev libboost-chrono-dev
  libjsoncpp-dev
  libgtest-dev libgmock-dev
)
stamp="$sysroot/.tqr-sysroot"
want="$(printf '%s\n' "${target_packages[@]}" | sort)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

# Replace only what this script made: never clear a directory it did not.
if [ -e "$sysroot" ] && [ ! -f "$stamp" ] && [ -n "$(ls -A "$sysroot" 2>/dev/null)" ]; then
  echo "install-mipsel-deps: $sysroot exists and is not a sysroot made here; not touching it" >&2
  exit 1
fi

echo "building the mipsel sysroot in $sysroot"
mkdir -p "$(dirname "$sysroot")"
work="$(mktemp -d "$sysroot.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/state/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/etc/parts"
: >"$work/apt/state/status"

# The machine's own Debian archives (not the security one: it carries no
# mipsel), as apt knows them.
list_debian_archives() {
  # shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
  apt-get indextargets --format '$(TARGET_OF) $(ORIGIN) $(LABEL) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' | awk '$1 == "deb" && $2 == "Debian" && $3 == "Debian" { print $4, $5, $6 }' | sort -u
}
archives="$(list_debian_archives)"
if [ -z "$archives" ]; then
  tqr_apt_get update -qq >/dev/null
  archives="$(list_debian_archives)"
fi
if [ -z "$archives" ]; then
  echo "install-mipsel-deps: apt knows no Debian archive to take mipsel packages from" >&2
  exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
opts="arch=mipsel"
[ -f "$keyring" ] && opts="$opts signed-by=$keyring"
while read -r uri suite component; do
  echo "deb [$opts] $uri $suite $component"
done <<<"$archives" >"$work/apt/etc/sources.list"

apt_private=(
  -o APT::Architecture=mipsel -o APT::Architectures=mipsel
  -o Dir::State="$work/apt/state" -o Dir::State::status="$work/apt/state/status"
  -o Dir::Cache="$work/apt/cache"
  -o Dir::Etc::SourceList="$work/apt/etc/sources.list" -o Dir::Etc::SourceParts="$work/apt/etc/parts"
  -o Dir::Etc::Preferences="$work/apt/etc/preferences" -o Dir::Etc::PreferencesParts="$work/apt/etc/parts"
  -o APT::Sandbox::User="$(id -un)"
)
apt-get "${apt_private[@]}" -qq update >/dev/null
# Against an empty status this resolves the whole dependency closure.
apt-get "${apt_private[@]}" -qq -y --no-install-recommends install --download-only \
  "${target_packages[@]}" >/dev/null

# Debian 12 is merged-/usr: keep one copy of /lib and /bin under /usr.
tree="$work/sysroot"
mkdir -p "$tree/usr/bin" "$tree/usr/sbin" "$tree/usr/lib"
ln -s usr/bin "$tree/bin"
ln -s usr/sbin "$tree/sbin"
ln -s usr/lib "$tree/lib"
for deb in "$work"/apt/cache/archives/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$tree"
done

# Absolute links point into the machine's own root; aim them inside the tree.
while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$tree$target")" "$link"
done < <(find "$tree" -type l -lname '/*' -print0)

# The linker looks up the libraries' own dependencies through ld.so.conf.
echo 'include /etc/ld.so.conf.d/*.conf' >"$tree/etc/ld.so.conf"

# qemu needs the loader and libc of one glibc build.
for f in "lib/ld.so.1" "lib/$triplet/libc.so.6"; do
  if [ ! -e "$tree/$f" ]; then
    echo "install-mipsel-deps: the sysroot lacks $f" >&2
    exit 1
  fi
done

echo "$want" >"$tree/.tqr-sysroot"
rm -rf "$sysroot"
mv "$tree" "$sysroot"
