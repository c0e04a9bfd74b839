#!/usr/bin/env bash
# Installs the program's package with apt into a fresh copy of the clean root, as a user would on
# a new machine, from a local archive that holds the four packages: apt brings the two libraries
# in as its dependencies. There the postinst's udev step is checked with and without udev, a
# developer builds two programs of their own against libxqk-gamepad-dev and dpkg-shlibdeps makes
# their dependencies, and the desktop user "tavro" runs one of them and the program headless
# against two emulated gamepads. Then everything is purged and nothing of it may be left.
# The emulator runs outside the root, as the gamepads are outside the machine.
# Every process the script starts lives in its own PID namespace and ends with it, also when the
# script fails or is stopped. Exit 77 (skipped) without root or without the clean root.
# Usage: deb_install.sh ROOTS_DIR PACKAGE_DIR PADSIM SPP_SOURCE HID_SOURCE WORK VERSION SOVERSION
set -u
ROOTS=$1 PKG=$2 PADSIM=$3 SPP_SOURCE=$4 HID_SOURCE=$5 WORK=$6 VERSION=$7 SOVERSION=$8
HERE=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "package install skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "chroot needs root"
[ -x "$ROOTS/base/usr/bin/apt-get" ] || skip "no clean root in $ROOTS/base"
# The mounts end with the mount namespace, the processes with the PID namespace: the script is
# its first process, and unshare kills it when unshare itself is ended. The namespace's own /proc
# lets a sanitized emulator find its threads.
if [ -z "${TAVRO_DEB_NAMESPACE:-}" ]; then
    TAVRO_DEB_NAMESPACE=1 exec unshare --mount --pid --fork --kill-child --mount-proc bash "$0" "$@"
fi
. "$HERE/packaging_lib.sh"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    stop_padsim
}
trap cleanup EXIT
ctl=libxqk-gamepad-ctl$SOVERSION hid=libxqk-gamepad$SOVERSION dev=libxqk-gamepad-dev app=tavro-utility
packages="$ctl $hid $dev $app"
[ "$(ls "$PKG"/*.deb 2>/dev/null | wc -l)" = 4 ] || fail "not four packages in $PKG"

R=$WORK/root
rm -rf --one-file-system "$WORK"
mkdir -p "$WORK"
cp -a "$ROOTS/base" "$R"
use_host_apt "$R"
# A local archive of the four packages, as a distribution or a vendor's repository offers them.
mkdir -p "$R/srv/debs"
cp "$PKG"/*.deb "$R/srv/debs/"
(cd "$R/srv/debs" && dpkg-scanpackages --multiversion . > Packages 2> /dev/null) || fail "dpkg-scanpackages"
echo "deb [trusted=yes] file:/srv/debs ./" > "$R/etc/apt/sources.list.d/tavro-local.list"
mount -t proc proc "$R/proc" || fail "mount proc"
mount --bind /dev "$R/dev" || fail "mount dev"

# What the root holds before, to compare with what the purge leaves.
tree_state() {
    (cd "$R" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run -o -path ./home \
        -o -path ./srv -o -path ./sim -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
        -o -path ./etc/apt \) -prune -o -print | sort)
}
before=$(tree_state)

# A running udev is stood in for by its control socket and an udevadm that notes its calls, in
# the first folder of the search path apt gives dpkg (/usr/local is not in it).
udevadm=$R/usr/sbin/udevadm
[ ! -e "$udevadm" ] || fail "the clean root has $udevadm"
mkdir -p "$R/run/udev"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$R/run/udev/control" ||
    fail "no stand-in udev socket"
printf '#!/bin/sh\necho "$*" >> /run/udevadm.calls\n' > "$udevadm"
chmod 755 "$udevadm"

start=$(date +%s)
export DEBIAN_FRONTEND=noninteractive
chroot "$R" apt-get update -q > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get update"; }
chroot "$R" apt-get install -y -q --no-install-recommends $app >> "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "apt-get install $app"; }
echo "timing: $app and its dependencies installed in $(( $(date +%s) - start )) s"
grep -E '^[0-9]+ upgraded' "$WORK/apt.log"
for p in $ctl $hid $app; do
    [ "$(chroot "$R" dpkg-query -W -f '${Status}' $p)" = "install ok installed" ] || fail "$p not installed"
done
[ "$(chroot "$R" apt-mark showauto $ctl $hid)" = "$(printf '%s\n' $ctl $hid)" ] ||
    fail "the libraries did not come in as dependencies of $app"
# The ldconfig trigger put the libraries into the loader's cache.
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    chroot "$R" ldconfig -p | grep -q "lib$lib.so.$SOVERSION " || fail "lib$lib.so.$SOVERSION not in the loader's cache"
done
[ "$(cat "$R/run/udevadm.calls" 2>/dev/null)" = "$(printf '%s\n' "control --reload" \
    "trigger --subsystem-match=hidraw --action=change")" ] ||
    fail "with udev running, the postinst did not reload the rules and trigger hidraw: $(cat "$R/run/udevadm.calls" 2>/dev/null)"
# As in a chroot or a container: no udev, nothing to tell.
rm -rf "$R/run/udev" "$R/run/udevadm.calls"
chroot "$R" /var/lib/dpkg/info/$app.postinst configure || fail "the postinst failed without udev"
[ ! -e "$R/run/udevadm.calls" ] || fail "the postinst called udevadm without udev: $(cat "$R/run/udevadm.calls")"
rm "$udevadm"

# A developer's programs, built against the development package alone with pkg-config.
chroot "$R" apt-get install -y -q --no-install-recommends $dev >> "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "apt-get install $dev"; }
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    [ "$(chroot "$R" pkg-config --variable=prefix $lib)" = /usr ] || fail "$lib.pc: prefix not /usr"
    # /usr's own library folder is the compiler's: pkg-config leaves it out.
    libs=$(chroot "$R" pkg-config --libs $lib)
    [ "${libs% }" = "-l$lib" ] || fail "$lib.pc libs: $libs"
done
D=$R/home/dev
mkdir -p "$D/debian"
cp "$SPP_SOURCE" "$D/spp_consumer.cpp"
cp "$HID_SOURCE" "$D/hid_consumer.cpp"
: > "$D/debian/control"
build_consumer() {  # build_consumer NAME LIBRARY
    chroot "$R" sh -c "cd /home/dev && g++ -std=c++17 -O2 -o $1 $1.cpp \$(pkg-config --cflags --libs $2) -pthread" \
        > "$WORK/$1.build.log" 2>&1 || { cat "$WORK/$1.build.log"; fail "$1 did not build against $dev"; }
}
build_consumer spp_consumer XQK_Gamepad_ctl
build_consumer hid_consumer XQK_Gamepad
shlibs=$(chroot "$R" sh -c "cd /home/dev && dpkg-shlibdeps -O spp_consumer hid_consumer" 2> "$WORK/shlibdeps.log") ||
    { cat "$WORK/shlibdeps.log"; fail "dpkg-shlibdeps"; }
echo "$shlibs"
for p in $ctl $hid; do
    [[ "$shlibs" == *"$p (>= $VERSION)"* ]] || fail "the developer's programs do not depend on $p (>= $VERSION)"
done
[[ "$shlibs" != *"(= "* ]] || fail "an exact version in: $shlibs"
for pair in spp_consumer:XQK_GAMEPAD_CTL_$SOVERSION hid_consumer:XQK_GAMEPAD_$SOVERSION; do
    readelf -V --wide "$D/${pair%%:*}" | grep -qE "Name: ${pair#*:}( |\$)" || fail "${pair%%:*} does not bind to ${pair#*:}"
done

# The desktop user's session: no write access to /usr, data in ~/.local/share.
as_user=(chroot --userspec=tavro:tavro "$R" env -i HOME=/home/tavro USER=tavro LANG=C.UTF-8
    PATH=/usr/local/bin:/usr/bin:/bin:/home/dev XDG_RUNTIME_DIR=/home/tavro/runtime
    TAVRO_BT_SIM=/sim/bt TAVRO_HID_SIM=/sim/hid TAVRO_OTA_HOST=127.0.0.1:1)
mkdir -p "$R/sim/bt" "$R/sim/hid" "$R/home/tavro/runtime" "$R/home/tavro/.local/share/TAVRO_Utility"
: > "$R/home/tavro/.local/share/TAVRO_Utility/enabledebug.txt"
chroot "$R" chown -R tavro:tavro /home/tavro
chmod 700 "$R/home/tavro/runtime"
# The emulator's sockets are the user's to connect to.
umask 0
start_padsim "$PADSIM" "$R/sim/bt"
umask 022

"${as_user[@]}" timeout 60 spp_consumer --time 5 > "$WORK/spp.out" 2>&1
rc=$?
cat "$WORK/spp.out"
[ "$rc" = 0 ] || fail "spp_consumer exit $rc"
for slot in 0 1; do
    has_line "$WORK/spp.out" "event CONNECTED       slot $slot value 0" || fail "gamepad $slot not connected"
done

"${as_user[@]}" QT_QPA_PLATFORM=offscreen TAVRO_SLOT_NOTES=1 TAVRO_Utility > "$WORK/out.log" 2> "$WORK/err.log" &
APP_PID=$!
expect_both_shown 60 "$WORK/out.log" "$WORK/err.log" "the packaged program"
expect_data_folders "$R/home/tavro/.local/share/TAVRO_Utility"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
stop_padsim
# The root's /proc is this PID namespace's: no process of the desktop user may be left.
tavro_uid=$(chroot "$R" id -u tavro)
left=$(grep -l "^Uid:[[:space:]]*$tavro_uid[[:space:]]" "$R"/proc/[0-9]*/status 2>/dev/null)
[ -z "$left" ] || fail "processes of the desktop user left: $(for f in $left; do tr '\0' ' ' < "${f%status}cmdline"; echo; done)"

start=$(date +%s)
chroot "$R" apt-get purge -y -q $packages >> "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get purge"; }
chroot "$R" apt-get autoremove --purge -y -q >> "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get autoremove"; }
echo "timing: purged in $(( $(date +%s) - start )) s"
for p in $packages; do
    status=$(chroot "$R" dpkg-query -W -f '${Status}' $p 2>/dev/null)
    [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "$p left as: $status"
done
chroot "$R" ldconfig -p | grep -q libXQK_Gamepad && fail "the libraries stayed in the loader's cache"
after=$(tree_state)
[ "$before" = "$after" ] || fail "the purge left the root changed:
$(diff <(echo "$before") <(echo "$after"))"
echo "packages installed, built against, ran and purged in a clean root"
umount "$R/proc" "$R/dev" && rm -rf --one-file-system "$R"
