#!/usr/bin/env bash
# Installs the package with apt into a fresh copy of the clean root, as a user would on a new
# machine, and there, as the desktop user "tavro": runs the manager library's example (built
# apart, so it finds the library only where the package put it) and starts the program headless
# against two emulated gamepads; then removes the package again.
# The emulator runs outside the root, as the gamepads are outside the machine.
# Exit 77 (skipped) without root or without the clean root.
# Usage: deb_install.sh ROOTS_DIR PACKAGE_DIR PADSIM SPP_EXAMPLE WORK
set -u
ROOTS=$1 PKG=$2 PADSIM=$3 SPP_EXAMPLE=$4 WORK=$5
HERE=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "package install skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "chroot needs root"
[ -x "$ROOTS/base/usr/bin/apt-get" ] || skip "no clean root in $ROOTS/base"
# The mounts this script makes into the root end with its mount namespace.
if [ -z "${TAVRO_DEB_NAMESPACE:-}" ]; then
    TAVRO_DEB_NAMESPACE=1 exec unshare -m bash "$0" "$@"
fi
. "$HERE/packaging_lib.sh"
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    stop_padsim
}
trap cleanup EXIT
debs=("$PKG"/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $PKG"
deb=$(basename "${debs[0]}")

R=$WORK/root
rm -rf --one-file-system "$WORK"
mkdir -p "$WORK"
cp -a "$ROOTS/base" "$R"
# apt in the root reaches the archive as the host's apt does.
rm -rf "$R/etc/apt/sources.list" "$R/etc/apt/sources.list.d"
for f in sources.list sources.list.d apt.conf.d trusted.gpg trusted.gpg.d keyrings; do
    [ -e "/etc/apt/$f" ] && cp -a "/etc/apt/$f" "$R/etc/apt/"
done
cp -L /etc/resolv.conf "$R/etc/resolv.conf"
install -m 644 "${debs[0]}" "$R/tmp/$deb"
install -m 755 "$SPP_EXAMPLE" "$R/usr/local/bin/spp_example"
mount -t proc proc "$R/proc" || fail "mount proc"
mount --bind /dev "$R/dev" || fail "mount dev"

start=$(date +%s)
export DEBIAN_FRONTEND=noninteractive
chroot "$R" apt-get update -q > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get update"; }
chroot "$R" apt-get install -y -q --no-install-recommends "./tmp/$deb" >> "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "apt-get install ./$deb"; }
echo "timing: package and its dependencies installed in $(( $(date +%s) - start )) s"
grep -E '^[0-9]+ upgraded' "$WORK/apt.log"
[ "$(chroot "$R" dpkg-query -W -f '${Status}' tavro-utility)" = "install ok installed" ] || fail "not installed"

# The desktop user's session: no write access to /usr, data in ~/.local/share.
as_user() {
    chroot --userspec=tavro:tavro "$R" env -i HOME=/home/tavro USER=tavro LANG=C.UTF-8 \
        PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/home/tavro/runtime \
        TAVRO_BT_SIM=/sim/bt TAVRO_HID_SIM=/sim/hid TAVRO_OTA_HOST=127.0.0.1:1 "$@"
}
mkdir -p "$R/sim/bt" "$R/sim/hid" "$R/home/tavro/runtime" "$R/home/tavro/.local/share/TAVRO_Utility"
: > "$R/home/tavro/.local/share/TAVRO_Utility/enabledebug.txt"
chroot "$R" chown -R tavro:tavro /home/tavro
chmod 700 "$R/home/tavro/runtime"
# The emulator's sockets are the user's to connect to.
umask 0
start_padsim "$PADSIM" "$R/sim/bt"
umask 022

as_user timeout 60 spp_example --time 5 > "$WORK/spp.out" 2>&1
rc=$?
cat "$WORK/spp.out"
[ "$rc" = 0 ] || fail "spp_example exit $rc"
for slot in 0 1; do
    has_line "$WORK/spp.out" "event CONNECTED       slot $slot value 0" || fail "gamepad $slot not connected"
done

as_user QT_QPA_PLATFORM=offscreen TAVRO_SLOT_NOTES=1 TAVRO_Utility > "$WORK/out.log" 2> "$WORK/err.log" &
APP_PID=$!
expect_both_shown 60 "$WORK/out.log" "$WORK/err.log" "the packaged program"
expect_data_folders "$R/home/tavro/.local/share/TAVRO_Utility"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""

chroot "$R" apt-get purge -y -q tavro-utility >> "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get purge"; }
[ ! -e "$R/usr/bin/TAVRO_Utility" ] || fail "the program stayed after the purge"
echo "package $deb installed, ran and was removed in a clean root"
umount "$R/proc" "$R/dev" && rm -rf --one-file-system "$R"
