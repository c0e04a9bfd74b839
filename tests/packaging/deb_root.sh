#!/usr/bin/env bash
# A minimal Debian root (debootstrap --variant=minbase, the host's release and mirror) with one
# desktop user, "tavro", and the compiler, pkg-config and dpkg-shlibdeps a developer builds a
# program of their own with; made once per build folder and reused while this script is unchanged.
# The package test installs into a fresh copy of it. Exit 77 (skipped) without root or debootstrap.
# Usage: deb_root.sh OUT_DIR     (the root is OUT_DIR/base)
set -u
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "clean root skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap > /dev/null || skip "no debootstrap"

stamp=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$OUT/base.stamp" ] && [ "$(cat "$OUT/base.stamp")" = "$stamp" ] && [ -x "$OUT/base/usr/bin/apt-get" ]; then
    echo "clean root: cached in $OUT/base"
    exit 0
fi
mkdir -p "$OUT"
rm -rf --one-file-system "$OUT/base" "$OUT/base.stamp"
. /etc/os-release
MIRROR=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2> /dev/null)
[ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2> /dev/null)
[ -n "$MIRROR" ] || { echo "no Debian mirror in the host's apt sources"; exit 1; }

start=$(date +%s)
# debootstrap mounts proc and sys in the new root: in a mount namespace of its own they cannot
# stay behind when it is cut short.
if ! unshare -m debootstrap --variant=minbase "$VERSION_CODENAME" "$OUT/base" "$MIRROR" > "$OUT/debootstrap.log" 2>&1; then
    tail -30 "$OUT/debootstrap.log"
    rm -rf --one-file-system "$OUT/base"
    exit 1
fi
chroot "$OUT/base" useradd --create-home --shell /bin/sh tavro || exit 1
. "$HERE/packaging_lib.sh"
use_host_apt "$OUT/base"
export DEBIAN_FRONTEND=noninteractive
if ! { chroot "$OUT/base" apt-get update -q && chroot "$OUT/base" apt-get install -y -q --no-install-recommends \
        g++ pkg-config dpkg-dev; } >> "$OUT/debootstrap.log" 2>&1; then
    tail -30 "$OUT/debootstrap.log"
    rm -rf --one-file-system "$OUT/base"
    exit 1
fi
rm -rf "$OUT/base"/var/cache/apt/archives/*.deb "$OUT/base"/var/lib/apt/lists/*
echo "$stamp" > "$OUT/base.stamp"
echo "timing: clean root made in $(( $(date +%s) - start )) s ($(du -sh "$OUT/base" | cut -f1))"
