#!/usr/bin/env bash
# Builds the packages of the same sources a second time, in another folder of another length, later,
# from files of another time and under the umask 027 (deb_package.sh builds under 022), and compares
# them with those of deb_package.sh: each must be byte for byte the same (diffoscope, where
# installed, shows a difference).
# Exit 77 (skipped) without root or without the build root.
# Usage: deb_repro.sh ROOTS_DIR SOURCE_DIR PACKAGE_DIR WORK
set -u
ROOTS=$1 SRC=$2 PKG=$3 WORK=$4
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
[ "$(id -u)" = 0 ] || { echo "reproducibility skipped: chroot needs root"; exit 77; }
[ -x "$ROOTS/build/usr/bin/apt-get" ] || { echo "reproducibility skipped: no build root in $ROOTS/build"; exit 77; }
first=("$PKG"/*.deb "$PKG"/*.ddeb)
[ "${#first[@]}" = 7 ] || fail "not the seven packages of the first build in $PKG: ${first[*]}"
TAVRO_TOUCH_SOURCES=1 bash "$HERE/deb_build.sh" "$ROOTS" "$SRC" "$WORK" /home/someone/elsewhere/a-longer-folder/tavro 027 ||
    fail "the second build"
differ=0
for f in "${first[@]}"; do
    second=$WORK/out/$(basename "$f")
    [ -f "$second" ] || { echo "the second build made no $(basename "$f")"; differ=1; continue; }
    cmp -s "$f" "$second" && continue
    differ=1
    echo "differs: $(basename "$f")"
    if command -v diffoscope > /dev/null; then
        diffoscope --text - "$f" "$second" | head -80
    else
        cmp -l "$f" "$second" | head -5
    fi
done
[ "$(ls "$WORK"/out | wc -l)" = 7 ] || { echo "the second build made: $(ls "$WORK/out")"; differ=1; }
[ "$differ" = 0 ] || fail "two builds of the same sources differ"
rm -rf --one-file-system "$WORK"
echo "two builds in different folders, at different times and under different umasks gave the same ${#first[@]} packages"
