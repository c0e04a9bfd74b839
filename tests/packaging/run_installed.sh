#!/usr/bin/env bash
# Runs the installed program headless against two emulated gamepads from a prefix it cannot
# write: its marker file and its "Trace" and "Upgrade" folders are in $XDG_DATA_HOME/TAVRO_Utility,
# and the prefix is left as it was. As root the prefix is mounted read-only in a private mount
# namespace (root writes anywhere else); otherwise its write bits are taken away.
# Usage: run_installed.sh PREFIX BINDIR PADSIM WORK
set -u
PREFIX=$1 BINDIR=$2 PADSIM=$3 WORK=$4
. "$(dirname "$0")/packaging_lib.sh"
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    stop_padsim
    [ "$(id -u)" = 0 ] || chmod -R u+w "$PREFIX"
}
trap cleanup EXIT
rm -rf "$WORK"
mkdir -p "$WORK/bt" "$WORK/hid" "$WORK/runtime" "$WORK/data/TAVRO_Utility"
chmod 700 "$WORK/runtime"
: > "$WORK/data/TAVRO_Utility/enabledebug.txt"
before=$(cd "$PREFIX" && find . | sort)

start_padsim "$PADSIM" "$WORK/bt"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$WORK/runtime XDG_DATA_HOME=$WORK/data \
    TAVRO_BT_SIM=$WORK/bt TAVRO_HID_SIM=$WORK/hid TAVRO_OTA_HOST=127.0.0.1:1 TAVRO_SLOT_NOTES=1
program=$PREFIX/$BINDIR/TAVRO_Utility
if [ "$(id -u)" = 0 ]; then
    unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && exec "$2"' \
        sh "$PREFIX" "$program" > "$WORK/out.log" 2> "$WORK/err.log" &
else
    chmod -R a-w "$PREFIX"
    "$program" > "$WORK/out.log" 2> "$WORK/err.log" &
fi
APP_PID=$!
expect_both_shown 90 "$WORK/out.log" "$WORK/err.log" "the installed program"
kill -0 "$APP_PID" || fail "the program ended"

data=$WORK/data/TAVRO_Utility
expect_data_folders "$data"
[ "$(cd "$PREFIX" && find . | sort)" = "$before" ] || fail "the program changed its prefix"
echo "the program ran from the read-only prefix $PREFIX and kept its folders in $data"
