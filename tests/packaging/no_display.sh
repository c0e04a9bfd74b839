#!/usr/bin/env bash
# Runs the program as from a text console or an ssh session: no X11 or Wayland display and Qt's
# default platform (or xcb named), or a display that is set but cannot be reached (a DISPLAY left
# from a closed ssh -X session, a WAYLAND_DISPLAY naming no compositor, a platform that is not
# installed). It must end at once with one line saying why and a failure code, not abort in Qt's
# platform plugin.
# Usage: no_display.sh PROGRAM WORK
set -u
PROGRAM=$1 WORK=$2
. "$(dirname "$0")/packaging_lib.sh"
rm -rf "$WORK"
mkdir -p "$WORK/runtime"
chmod 700 "$WORK/runtime"
# A display number no X server has: no lock, no socket in the file system or the abstract space.
n=77
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do
    n=$((n + 1))
done
gone=":$n"

# run_case WHAT EXPECTED [VARIABLE=VALUE ...] [-- ARGUMENT ...]: the program with only these display
# variables set ends with a failure code and the one line matching the regular expression EXPECTED.
run_case() {
    local what=$1 expected=$2 rc
    shift 2
    local env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime")
    while [ $# -gt 0 ] && [ "$1" != -- ]; do env+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    (cd "$WORK" && ulimit -c 0 && exec timeout 60 "${env[@]}" "$PROGRAM" "$@") > "$WORK/out" 2> "$WORK/err"
    rc=$?
    [ "$rc" != 0 ] && [ "$rc" -lt 124 ] || { cat "$WORK/out" "$WORK/err"; fail "$what: exit $rc"; }
    [ "$(wc -l < "$WORK/err")" = 1 ] && grep -Eq "$expected" "$WORK/err" ||
        { cat "$WORK/err"; fail "$what: not the one line saying $expected"; }
    echo "$what: exit $rc, $(cat "$WORK/err")"
}

nothing="needs a graphical session"
run_case "no display" "$nothing"
run_case "no display, QT_QPA_PLATFORM=xcb" "$nothing" QT_QPA_PLATFORM=xcb
run_case "no display, -platform xcb" "$nothing" -- -platform xcb
run_case "no display, QT_QPA_PLATFORM=wayland" "$nothing" QT_QPA_PLATFORM=wayland

run_case "DISPLAY=$gone" "cannot open the X11 display \"$gone\"\\.\$" DISPLAY=$gone
run_case "DISPLAY=$gone, QT_QPA_PLATFORM=xcb" "cannot open the X11 display \"$gone\"\\.\$" DISPLAY=$gone QT_QPA_PLATFORM=xcb
run_case "WAYLAND_DISPLAY=wayland-77" 'cannot open the Wayland display "wayland-77"' WAYLAND_DISPLAY=wayland-77
run_case "DISPLAY=$gone, -platform wayland" 'cannot open the Wayland display' DISPLAY=$gone -- -platform wayland
