#!/usr/bin/env bash
# Makes the Debian packages as the README's Install section says, in a fresh copy of the build
# root (a minimal Debian where only scripts/install-deps.sh installed anything): the sources are
# copied to FOLDER inside it and the README's commands run there up to cpack; the packages (and
# their -dbgsym packages) are left in WORK/out, the build's log in WORK/build.log. The builder's
# UMASK applies to the checkout of the sources and to every command.
# Usage: deb_build.sh ROOTS_DIR SOURCE_DIR WORK FOLDER UMASK
set -u
ROOTS=$1 SRC=$2 WORK=$3 FOLDER=$4 UMASK=$5
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
[ -x "$ROOTS/build/usr/bin/apt-get" ] || fail "no build root in $ROOTS/build"
if [ -z "${TAVRO_DEB_NAMESPACE:-}" ]; then
    TAVRO_DEB_NAMESPACE=1 exec unshare --mount --pid --fork --kill-child --mount-proc bash "$0" "$@"
fi
R=$WORK/root
rm -rf --one-file-system "$WORK"
mkdir -p "$WORK/out"
cp -a "$ROOTS/build" "$R" || fail "copy of the build root"
umask "$UMASK"
copy_sources "$SRC" "$R$FOLDER"
# Files of another time, as a checkout made on another day has them.
[ -z "${TAVRO_TOUCH_SOURCES:-}" ] || find "$R$FOLDER" -exec touch -h {} +
mount -t proc proc "$R/proc" && mount --bind /dev "$R/dev" || fail "mounts in the build root"

commands=$(readme_package_commands "$SRC/README.md") || fail "no package commands in the README"
echo "in $FOLDER:"
echo "$commands"
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
start=$(date +%s)
chroot "$R" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs bash -euc "cd '$FOLDER' && $commands" > "$WORK/build.log" 2>&1 ||
    { tail -60 "$WORK/build.log"; fail "the README's package commands"; }
echo "timing: packages built in $(( $(date +%s) - start )) s"
cp "$R$FOLDER"/build/release/*.deb "$R$FOLDER"/build/release/*.ddeb "$WORK/out/" || fail "no packages"
# The tree is kept for a build after a change of the packaging (deb_package.sh).
umount "$R/proc" "$R/dev"
