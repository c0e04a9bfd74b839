#!/usr/bin/env bash
# Minimal Debian roots (debootstrap --variant=minbase, the host's release and mirror), made once
# per build folder and reused while this script and scripts/install-deps.sh are unchanged:
#   OUT/base   one desktop user, "tavro", and the compiler, pkg-config and dpkg-shlibdeps a
#              developer builds a program of their own with; the install tests use fresh copies.
#   OUT/build  nothing but what scripts/install-deps.sh installed: the packages are built in it.
# Exit 77 (skipped) without root or debootstrap.
# Usage: deb_root.sh OUT_DIR SOURCE_DIR
set -u
OUT=$1 SRC=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
skip() {
    echo "clean root skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap > /dev/null || skip "no debootstrap"

stamp=$(cat "$0" "$SRC/scripts/install-deps.sh" | sha256sum | cut -d' ' -f1)
if [ -f "$OUT/roots.stamp" ] && [ "$(cat "$OUT/roots.stamp")" = "$stamp" ] &&
    [ -x "$OUT/base/usr/bin/apt-get" ] && [ -x "$OUT/build/usr/bin/apt-get" ]; then
    echo "clean roots: cached in $OUT"
    exit 0
fi
mkdir -p "$OUT"
rm -rf --one-file-system "$OUT/minbase" "$OUT/base" "$OUT/build" "$OUT/roots.stamp" "$OUT/base.stamp"
. /etc/os-release
MIRROR=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2> /dev/null)
[ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2> /dev/null)
[ -n "$MIRROR" ] || { echo "no Debian mirror in the host's apt sources"; exit 1; }

LOG=$OUT/debootstrap.log
given_up() {
    tail -30 "$LOG"
    rm -rf --one-file-system "$OUT/minbase" "$OUT/base" "$OUT/build"
    exit 1
}
start=$(date +%s)
# debootstrap mounts proc and sys in the new root: in a mount namespace of its own they cannot
# stay behind when it is cut short.
unshare -m debootstrap --variant=minbase "$VERSION_CODENAME" "$OUT/minbase" "$MIRROR" > "$LOG" 2>&1 || given_up
use_host_apt "$OUT/minbase"
cp -a "$OUT/minbase" "$OUT/build"
mv "$OUT/minbase" "$OUT/base"
export DEBIAN_FRONTEND=noninteractive

chroot "$OUT/base" useradd --create-home --shell /bin/sh tavro || given_up
{ chroot "$OUT/base" apt-get update -q && chroot "$OUT/base" apt-get install -y -q --no-install-recommends \
    g++ pkg-config dpkg-dev; } >> "$LOG" 2>&1 || given_up

mkdir -p "$OUT/build/tmp/deps"
cp "$SRC/scripts/install-deps.sh" "$OUT/build/tmp/deps/"
chroot "$OUT/build" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    bash /tmp/deps/install-deps.sh >> "$LOG" 2>&1 || given_up
rm -rf "$OUT/build/tmp/deps"

for r in base build; do
    rm -rf "$OUT/$r"/var/cache/apt/archives/*.deb "$OUT/$r"/var/lib/apt/lists/*
done
echo "$stamp" > "$OUT/roots.stamp"
echo "timing: clean roots made in $(( $(date +%s) - start )) s (base $(du -sh "$OUT/base" | cut -f1), build $(du -sh "$OUT/build" | cut -f1))"
