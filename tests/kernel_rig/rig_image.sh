#!/bin/sh
# Builds the guest (kernel, initrd, root file system) once per build folder; later runs reuse it
# while the rig's sources are unchanged. Exit 77 (skipped) where the guest cannot be built.
# Usage: rig_image.sh RIG_SOURCE_DIR OUT_DIR
set -u
SRC=$1 OUT=$2
skip() { echo "kernel rig skipped: $*"; exit 77; }
[ -x "$SRC/build-rig.sh" ] || skip "no rig at $SRC"
[ "$(id -u)" = 0 ] || skip "building the guest needs root"
command -v qemu-system-x86_64 >/dev/null 2>&1 || [ -x /usr/bin/apt-get ] || skip "no qemu-system-x86_64"

stamp=$(cat "$SRC/build-rig.sh" "$SRC/run-guest.sh" "$SRC"/src/* | sha256sum | cut -d' ' -f1)
if [ -f "$OUT/rig.stamp" ] && [ "$(cat "$OUT/rig.stamp")" = "$stamp" ] && [ -x "$OUT/run-guest.sh" ] &&
   [ -f "$OUT/vmlinuz" ] && [ -f "$OUT/initrd.gz" ] && [ -x "$OUT/rootfs/qrig-init" ]; then
    echo "kernel rig: cached in $OUT"
    exit 0
fi
rm -rf "$OUT"
mkdir -p "$OUT"
start=$(date +%s)
if ! sh "$SRC/build-rig.sh" "$OUT"; then
    echo "kernel rig: build-rig.sh failed"
    rm -rf "$OUT"
    exit 1
fi
echo "$stamp" > "$OUT/rig.stamp"
echo "timing: guest image built in $(( $(date +%s) - start )) s"
