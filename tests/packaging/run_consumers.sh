#!/usr/bin/env bash
# Builds the consumer project against the install tree only, found by MODE (cmake: the CMake
# packages; pkgconfig: the pkg-config files), and runs its two programs: the manager library's
# example against two emulated gamepads, the HID program against a simulated HID gamepad.
# Usage: run_consumers.sh MODE PREFIX LIBDIR WORK PADSIM SPP_EXAMPLE_SOURCE VERSION [CXXFLAGS]
set -u
MODE=$1 PREFIX=$2 LIBDIR=$3 WORK=$4 PADSIM=$5 SPP_SOURCE=$6 VERSION=$7 FLAGS=${8:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
cleanup() {
    stop_padsim
    [ -n "${HID_PID:-}" ] && kill "$HID_PID" 2>/dev/null
}
trap cleanup EXIT
rm -rf "$WORK"
mkdir -p "$WORK/bt" "$WORK/hid"

# Nothing of the build tree is in reach: only the prefix's packages and pkg-config files.
PKG_CONFIG_LIBDIR=$PREFIX/$LIBDIR/pkgconfig PKG_CONFIG_PATH="" \
    cmake -S "$HERE/consumer" -B "$WORK/build" -G Ninja -DCONSUMER_FIND="$MODE" -DCONSUMER_VERSION="$VERSION" \
    -DSPP_EXAMPLE_SOURCE="$SPP_SOURCE" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="$FLAGS" > "$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure"; }
cmake --build "$WORK/build" > "$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; fail "build"; }
for program in spp_consumer hid_consumer; do
    ldd "$WORK/build/$program" | grep -q "libXQK_Gamepad.*=> $PREFIX/" ||
        { ldd "$WORK/build/$program"; fail "$program does not load the installed library"; }
done

start_padsim "$PADSIM" "$WORK/bt"
TAVRO_BT_SIM=$WORK/bt timeout 60 "$WORK/build/spp_consumer" --time 5 --set led=2 > "$WORK/spp.out" 2>&1
rc=$?
cat "$WORK/spp.out"
[ "$rc" = 0 ] || fail "spp_consumer exit $rc"
for slot in 0 1; do
    has_line "$WORK/spp.out" "event CONNECTED       slot $slot value 0" || fail "gamepad $slot not connected"
    has_line "$WORK/spp.out" "  slot $slot: setting queued" || fail "no setting for gamepad $slot"
done
has_line "$WORK/spp.out" "  slot 0: version 190010, battery 5200 mV, model 2/0" || fail "state of gamepad 0"
stop_padsim

# A simulated HID gamepad: input collection 1, command collection 2 (platform/HidSim.h).
pad=$WORK/hid/pad01
mkdir -p "$pad"
printf 'vendor 0a12\nproduct 0016\nversion 0100\ncollection ff52 0041 14 0 0\ncollection ff56 0045 0 4 0\n' > "$pad/device.new"
mv "$pad/device.new" "$pad/device"
TAVRO_HID_SIM=$WORK/hid timeout 60 "$WORK/build/hid_consumer" > "$WORK/hid.out" 2>&1 &
HID_PID=$!
wait_until 20 has_line "$WORK/hid.out" "opened " || { cat "$WORK/hid.out"; fail "HID gamepad not opened"; }
printf '\002\000\001\005' >> "$pad/col01.in"  # one record: length 2, report 01 05
wait_until 20 has_line "$WORK/hid.out" "rumbled" || { cat "$WORK/hid.out"; fail "no report or no rumble"; }
rm "$pad/device"
wait "$HID_PID"
rc=$?
HID_PID=""
cat "$WORK/hid.out"
[ "$rc" = 0 ] || fail "hid_consumer exit $rc"
has_line "$WORK/hid.out" "report 01 05 00 00 00 00 00 00 00 00 00 00 00 00" || fail "report not padded to 14 bytes"
has_line "$WORK/hid.out" "removed" || fail "removal not reported"
od -An -tx1 -v "$pad/col02.out" | tr -s ' \n' ' ' | grep -q "04 00 03 91 11 22" || fail "rumble report not written"
echo "consumers built by $MODE against $PREFIX ran"
