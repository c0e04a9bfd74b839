#!/usr/bin/env bash
# Updates as a user does. First the one-package build, a tavro-utility 2.8.0.0 that held
# everything the packages now hold (made here of this build's files: the install of every
# component), is installed in a fresh copy of the clean root; each road of the update then starts
# from a copy of that root:
#   apt:   the README's install command over it: the new packages take the files over, the program
#          finds its libraries and starts, nothing is left half-installed; then the development
#          package, and the packages of the next revision of the packaging (deb_package.sh made
#          them of the same build): apt replaces all four.
#   dpkg:  the README's dpkg command of all four: every package installed in one step.
#   plain: a plain `dpkg -i` of all four fails as the README says, and the apt command it gives
#          mends it.
# After each road every file of the one-package build is there again, in one of the packages.
# Then from the first split build (2.8.0.0, four packages without Breaks or Replaces, made here of
# this build's packages) in a fresh copy of the clean root:
#   split: a plain `dpkg -i` of all four fails, leaves the new program on the old libraries with
#          nothing for `apt-get -f install` to do, and the README's apt command ends the update.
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

# The README's commands, as the user types them in the folder that holds build/release.
readme_line() {  # readme_line PATTERN: the README's install line that matches, without sudo and comment
    readme_install_block "$README" | grep -e "$1" | head -1 | sed 's/^sudo //; s/ *#.*//'
}
install_cmd=$(readme_line "apt-get install .*tavro-utility_" | sed 's/apt-get install/apt-get install -y -q/')
[ -n "$install_cmd" ] || fail "no install command in the README"
dev_cmd=$(readme_line "apt-get install .*$dev" | sed 's/apt-get install/apt-get install -y -q/')
[ -n "$dev_cmd" ] || fail "no install command of $dev in the README"
# As the README says: with the development package wanted, it goes into the same command.
all_cmd="$install_cmd ${dev_cmd##*apt-get install -y -q }"
dpkg_cmd=$(readme_line "dpkg -i .*--auto-deconfigure")
[ -n "$dpkg_cmd" ] || fail "no dpkg command in the README"
plain_cmd=${dpkg_cmd/ --auto-deconfigure/}
mend_cmd=$(awk '/^## Install/ {install = 1} /^## / && !/^## Install/ {install = 0} install' "$README" | tr '\n' ' ' |
    grep -o '`sudo apt-get install -f [^`]*`' | head -1 | tr -d '`' | sed 's/^sudo //; s/apt-get install/apt-get install -y -q/')
[ -n "$mend_cmd" ] || fail "no command in the README that mends a plain dpkg -i"

rm -rf --one-file-system "$WORK"
mkdir -p "$WORK"
R=""
# enter_root NAME [FROM]: R is a fresh copy of FROM (the clean root) named NAME, with /proc and
# /dev, and this build's packages in build/release of the user's source folder.
enter_root() {
    R=$WORK/$1
    cp -a "${2:-$ROOTS/base}" "$R" || fail "copy of the root for $1"
    mount -t proc proc "$R/proc" && mount --bind /dev "$R/dev" || fail "mounts in the root $1"
    mkdir -p "$R/home/tavro/src/build/release"
    cp "$PKG"/*.deb "$R/home/tavro/src/build/release/"
}
leave_root() {
    umount "$R/proc" "$R/dev" && rm -rf --one-file-system "$R"
}
# in_src LOG COMMAND: COMMAND run in the root's source folder, its output in WORK/LOG and shown.
in_src() {
    chroot "$R" sh -c "cd /home/tavro/src && $2" > "$WORK/$1" 2>&1
    local rc=$?
    cat "$WORK/$1"
    return $rc
}

# The one-package build: every file of the four packages in one package of version 2.8.0.0, with
# the copyright and changelog of one package (without a Debian revision, "changelog.gz").
old=$WORK/old
for p in $app $ctl $hid $dev; do
    dpkg-deb -x "$(deb_of "$PKG" $p)" "$old"
done
for d in "$old"/usr/share/doc/*; do
    [ "${d##*/}" = $app ] || rm -rf "$d"
done
mv "$old/usr/share/doc/$app/changelog.Debian.gz" "$old/usr/share/doc/$app/changelog.gz"
old_files=$(cd "$old" && find . ! -type d ! -path './usr/share/doc/*' | sed 's|^\.||' | sort)
for f in /usr/bin/TAVRO_Utility /usr/include/XQK_Gamepad/HidNotifyWindow.h; do
    grep -qxF "$f" <<< "$old_files" || fail "the one-package build holds no $f"
done
mkdir -p "$old/DEBIAN"
depends=$(for p in $app $ctl $hid $dev; do dpkg-deb -f "$(deb_of "$PKG" $p)" Depends | sed 's/, /\n/g'; done |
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
 The program with both libraries and their development files.
CONTROL
enter_root one-package
use_host_apt "$R"
dpkg-deb --root-owner-group -b "$old" "$R/tmp/tavro-utility_2.8.0.0_$arch.deb" > /dev/null || fail "the one-package build"
chroot "$R" apt-get update -q > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get update"; }
chroot "$R" apt-get install -y -q --no-install-recommends "/tmp/tavro-utility_2.8.0.0_$arch.deb" >> "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "installing the one-package build"; }
[ "$(chroot "$R" dpkg-query -W -f '${Version}' $app)" = 2.8.0.0 ] || fail "the one-package build is not installed"
umount "$R/proc" "$R/dev" || fail "unmounting the root of the one-package build"
ONE_PACKAGE=$R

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
# expect_old_files: every file of the one-package build is there, and one of the four packages
# holds it.
expect_old_files() {
    local f owners
    for f in $old_files; do
        [ -e "$R$f" ] || [ -L "$R$f" ] || fail "$f of the one-package build is gone"
        owners=$(chroot "$R" dpkg-query -S "$f" 2>&1 | sed 's/: .*//')
        case "$owners" in
            "$app" | "$ctl:$arch" | "$hid:$arch" | "$dev:$arch") ;;
            *) fail "$f belongs to: $owners" ;;
        esac
    done
}

echo "== apt: $install_cmd"
enter_root apt "$ONE_PACKAGE"
start=$(date +%s)
in_src update.log "$install_cmd" || fail "the README's install command over the one-package build: exit $?"
echo "timing: updated in $(( $(date +%s) - start )) s"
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
in_src dev.log "$dev_cmd" || fail "$dev_cmd"
expect_installed "$version" $dev
expect_old_files
rm -rf "$R/home/tavro/src/build/release"/*.deb
cp "$PKG"/next/*.deb "$R/home/tavro/src/build/release/"
chroot "$R" sh -c "cd /home/tavro/src && $all_cmd" > "$WORK/next.log" 2>&1 ||
    { cat "$WORK/next.log"; fail "installing the next revision"; }
grep -E '^[0-9]+ upgraded' "$WORK/next.log"
grep -q 'already the newest' "$WORK/next.log" && { cat "$WORK/next.log"; fail "apt kept packages of the older revision"; }
grep -q '^4 upgraded, 0 newly installed, 0 to remove' "$WORK/next.log" || { cat "$WORK/next.log"; fail "not the four packages upgraded"; }
expect_installed "$next" $app $ctl $hid $dev
leave_root

echo "== dpkg: $dpkg_cmd"
enter_root dpkg "$ONE_PACKAGE"
in_src dpkg.log "$dpkg_cmd" || fail "the README's dpkg command over the one-package build: exit $?"
expect_installed "$version" $app $ctl $hid $dev
expect_old_files
leave_root

# What the README says of a plain dpkg -i: the packages that take files over are refused, the
# program's package is left unpacked; the README's apt command then ends the update.
# expect_refused LOG: the plain dpkg -i in WORK/LOG refused the packages whose Breaks the
# installed tavro-utility meets.
expect_refused() {
    local p
    for p in $ctl $hid $dev; do
        grep -q "installing $p:$arch would break $app, and" "$WORK/$1" || fail "$p was not refused as the README says"
    done
}
echo "== plain: $plain_cmd, then $mend_cmd"
enter_root plain "$ONE_PACKAGE"
in_src plain.log "$plain_cmd" && fail "a plain dpkg -i over the one-package build did not fail"
expect_refused plain.log
for p in $ctl $hid $dev; do
    [ "$(chroot "$R" dpkg-query -W -f '${Status}' $p 2>/dev/null)" != "install ok installed" ] || fail "$p was installed"
done
[ "$(chroot "$R" dpkg-query -W -f '${Status} ${Version}' $app)" = "install ok unpacked $version" ] ||
    fail "$app after a plain dpkg -i: $(chroot "$R" dpkg-query -W -f '${Status} ${Version}' $app)"
in_src mend.log "$mend_cmd" || fail "the README's apt command after a plain dpkg -i: exit $?"
expect_installed "$version" $app $ctl $hid $dev
expect_old_files
leave_root

rm -rf --one-file-system "$ONE_PACKAGE"

first=$WORK/first-split
mkdir -p "$first"
for p in $app $ctl $hid $dev; do
    dpkg-deb -R "$(deb_of "$PKG" $p)" "$first/tree" || fail "unpacking $p"
    sed -i -e '/^\(Breaks\|Replaces\):/d' -e 's/^Version: .*/Version: 2.8.0.0/' -e "s/(= $version)/(= 2.8.0.0)/g" \
        "$first/tree/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$first/tree" "$first/${p}_2.8.0.0_$arch.deb" > /dev/null || fail "$p of the first split build"
    rm -rf "$first/tree"
done
echo "== split: $plain_cmd over the first split build, then apt-get -f install, then $mend_cmd"
enter_root split
use_host_apt "$R"
mkdir -p "$R/tmp/first-split"
cp "$first"/*.deb "$R/tmp/first-split/"
{ chroot "$R" apt-get update -q &&
    chroot "$R" sh -c "apt-get install -y -q --no-install-recommends /tmp/first-split/*.deb"; } > "$WORK/split-apt.log" 2>&1 ||
    { cat "$WORK/split-apt.log"; fail "installing the first split build"; }
expect_installed 2.8.0.0 $app $ctl $hid $dev
in_src split-plain.log "$plain_cmd" && fail "a plain dpkg -i over the first split build did not fail"
expect_refused split-plain.log
# The old libraries meet the new program's dependencies: dpkg and apt see nothing left to do.
expect_installed "$version" $app
expect_installed 2.8.0.0 $ctl $hid $dev
in_src split-f.log "apt-get -f install -y -q" || fail "apt-get -f install after a plain dpkg -i: exit $?"
grep -q '^0 upgraded, 0 newly installed, 0 to remove' "$WORK/split-f.log" || fail "apt-get -f install did something"
expect_installed 2.8.0.0 $ctl $hid $dev
in_src split-mend.log "$mend_cmd" || fail "the README's apt command after a plain dpkg -i over the first split build: exit $?"
expect_installed "$version" $app $ctl $hid $dev
leave_root

echo "updated from the one-package build to $version with apt, then to $next; with dpkg; after a plain dpkg -i with apt;" \
    "from the first split build after a plain dpkg -i with apt"
