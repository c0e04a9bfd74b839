#!/usr/bin/env bash
# Updates as a user does, in a fresh copy of the clean root: first the one-package build, a
# tavro-utility 2.8.0.0 that held both libraries (made here of this build's files), then the
# README's install command over it: the new packages take the libraries' files over, the program
# finds its libraries and starts, and nothing is left half-installed. Then the packages of the next
# revision of the packaging (deb_package.sh made them of the same build): apt replaces all four.
# Exit 77 (skipped) without root or without the clean root.
# Usage: deb_upgrade.sh ROOTS_DIR PACKAGE_DIR WORK README SOVERSION
set -u
ROOTS=$1 PKG=$2 WORK=$3 README=$4 SOVERSION=$5
HERE=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "upgrade skipped: chroot needs root"; exit 77; }
[ -x "$ROOTS/base/usr/bin/apt-get" ] || { echo "upgrade skipped: no clean root in $ROOTS/base"; exit 77; }
if [ -z "${TAVRO_DEB_NAMESPACE:-}" ]; then
    TAVRO_DEB_NAMESPACE=1 exec unshare --mount --pid --fork --kill-child --mount-proc bash "$0" "$@"
fi
. "$HERE/packaging_lib.sh"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
ctl=libxqk-gamepad-ctl$SOVERSION hid=libxqk-gamepad$SOVERSION dev=libxqk-gamepad-dev app=tavro-utility
arch=$(dpkg --print-architecture)
deb_of() { ls "$1"/${2}_*_$arch.deb; }
[ "$(ls "$PKG"/*.deb 2>/dev/null | wc -l)" = 4 ] || fail "not four packages in $PKG"
[ "$(ls "$PKG"/next/*.deb 2>/dev/null | wc -l)" = 4 ] || fail "not four packages of the next revision in $PKG/next"
version=$(dpkg-deb -f "$(deb_of "$PKG" $app)" Version)
next=$(dpkg-deb -f "$(deb_of "$PKG/next" $app)" Version)
dpkg --compare-versions "$next" gt "$version" || fail "the next revision $next is not above $version"

R=$WORK/root
rm -rf --one-file-system "$WORK"
mkdir -p "$WORK"
cp -a "$ROOTS/base" "$R"
use_host_apt "$R"
mount -t proc proc "$R/proc" && mount --bind /dev "$R/dev" || fail "mounts in the root"

# The one-package build: the program's files and both libraries' in one package of version 2.8.0.0.
old=$WORK/old
for p in $app $ctl $hid; do
    dpkg-deb -x "$(deb_of "$PKG" $p)" "$old"
done
rm -rf "$old/usr/share/doc/$ctl" "$old/usr/share/doc/$hid"
mkdir -p "$old/DEBIAN"
depends=$(for p in $app $ctl $hid; do dpkg-deb -f "$(deb_of "$PKG" $p)" Depends | sed 's/, /\n/g'; done |
    grep -v '^libxqk-gamepad' | sort -u | paste -sd, | sed 's/,/, /g')
cat > "$old/DEBIAN/control" <<CONTROL
Package: $app
Version: 2.8.0.0
Architecture: $arch
Maintainer: TAVRO Utility developers <tavro-utility@tavro.example>
Depends: $depends
Section: utils
Priority: optional
Description: utility for TAVRO Bluetooth gamepads (one-package build)
 The program with both libraries.
CONTROL
dpkg-deb --root-owner-group -b "$old" "$R/tmp/tavro-utility_2.8.0.0_$arch.deb" > /dev/null || fail "the one-package build"
chroot "$R" apt-get update -q > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get update"; }
chroot "$R" apt-get install -y -q --no-install-recommends "/tmp/tavro-utility_2.8.0.0_$arch.deb" >> "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "installing the one-package build"; }
[ "$(chroot "$R" dpkg-query -W -f '${Version}' $app)" = 2.8.0.0 ] || fail "the one-package build is not installed"

# The README's install commands, as the user types them in the folder that holds build/release.
mkdir -p "$R/home/tavro/src/build/release"
cp "$PKG"/*.deb "$R/home/tavro/src/build/release/"
readme_install() {  # readme_install WHAT: the README's apt-get install line of WHAT, without sudo
    readme_install_block "$README" | grep "apt-get install .*$1" | head -1 | sed 's/^sudo //; s/ *#.*//; s/apt-get install/apt-get install -y -q/'
}
install_cmd=$(readme_install "tavro-utility_") && [ -n "$install_cmd" ] || fail "no install command in the README"
dev_cmd=$(readme_install "$dev") && [ -n "$dev_cmd" ] || fail "no install command of $dev in the README"
echo "# $install_cmd"
start=$(date +%s)
chroot "$R" sh -c "cd /home/tavro/src && $install_cmd" > "$WORK/update.log" 2>&1
rc=$?
cat "$WORK/update.log"
[ "$rc" = 0 ] || fail "the README's install command over the one-package build: exit $rc"
echo "timing: updated in $(( $(date +%s) - start )) s"

# expect_installed VERSION PACKAGE...: each in VERSION, and dpkg knows of nothing half-done.
expect_installed() {
    local v=$1 p
    shift
    for p in "$@"; do
        [ "$(chroot "$R" dpkg-query -W -f '${Status} ${Version}' $p)" = "install ok installed $v" ] ||
            fail "$p: $(chroot "$R" dpkg-query -W -f '${Status} ${Version}' $p)"
    done
    local audit
    audit=$(chroot "$R" dpkg --audit) || true
    [ -z "$audit" ] || fail "dpkg --audit: $audit"
}
expect_installed "$version" $app $ctl $hid
missing=$(chroot "$R" ldd /usr/bin/TAVRO_Utility | grep 'not found')
[ -z "$missing" ] || fail "the program's libraries are missing: $missing"
# The program starts headless and is still running when it is ended.
mkdir -p "$R/home/tavro/runtime" "$R/home/tavro/sim/bt" "$R/home/tavro/sim/hid"
chroot "$R" chown -R tavro:tavro /home/tavro
chmod 700 "$R/home/tavro/runtime"
chroot --userspec=tavro:tavro "$R" env -i HOME=/home/tavro LANG=C.UTF-8 PATH=/usr/bin:/bin \
    XDG_RUNTIME_DIR=/home/tavro/runtime QT_QPA_PLATFORM=offscreen TAVRO_BT_SIM=/home/tavro/sim/bt \
    TAVRO_HID_SIM=/home/tavro/sim/hid TAVRO_OTA_HOST=127.0.0.1:1 timeout 5 TAVRO_Utility > "$WORK/run.log" 2>&1
rc=$?
[ "$rc" = 124 ] || { cat "$WORK/run.log"; fail "the updated program ended by itself: exit $rc"; }

# The development package of this build, then every package of the next revision over them.
chroot "$R" sh -c "cd /home/tavro/src && $dev_cmd" >> "$WORK/update.log" 2>&1 || { cat "$WORK/update.log"; fail "$dev_cmd"; }
expect_installed "$version" $dev
rm -rf "$R/home/tavro/src/build/release"/*.deb
cp "$PKG"/next/*.deb "$R/home/tavro/src/build/release/"
# As the README says: with the development package installed, it is updated in the same command.
chroot "$R" sh -c "cd /home/tavro/src && $install_cmd ${dev_cmd##*apt-get install -y -q }" > "$WORK/next.log" 2>&1 ||
    { cat "$WORK/next.log"; fail "installing the next revision"; }
grep -E '^[0-9]+ upgraded' "$WORK/next.log"
grep -q 'already the newest' "$WORK/next.log" && { cat "$WORK/next.log"; fail "apt kept packages of the older revision"; }
grep -q '^4 upgraded, 0 newly installed, 0 to remove' "$WORK/next.log" || { cat "$WORK/next.log"; fail "not the four packages upgraded"; }
expect_installed "$next" $app $ctl $hid $dev
echo "updated from the one-package build to $version, then to $next"
umount "$R/proc" "$R/dev" && rm -rf --one-file-system "$R"
