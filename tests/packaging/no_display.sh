#!/usr/bin/env bash
# Runs the program as from a text console or an ssh session: no X11 or Wayland display and Qt's
# default platform (or xcb named). It must end at once with one line saying why and a failure
# code, not abort in Qt's platform plugin.
# Usage: no_display.sh PROGRAM WORK
set -u
PROGRAM=$1 WORK=$2
. "$(dirname "$0")/packaging_lib.sh"
rm -rf "$WORK"
mkdir -p "$WORK/runtime"
chmod 700 "$WORK/runtime"
# "<QT_QPA_PLATFORM or -> <arguments>"
cases=("- " "xcb " "- -platform xcb" "wayland ")
for c in "${cases[@]}"; do
    platform=${c%% *} args=${c#* }
    env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime")
    [ "$platform" = - ] || env+=(QT_QPA_PLATFORM="$platform")
    # shellcheck disable=SC2086
    (cd "$WORK" && ulimit -c 0 && exec timeout 60 "${env[@]}" "$PROGRAM" $args) > "$WORK/out" 2> "$WORK/err"
    rc=$?
    what="QT_QPA_PLATFORM=$platform ${args:-(no arguments)}"
    [ "$rc" != 0 ] && [ "$rc" -lt 124 ] || { cat "$WORK/out" "$WORK/err"; fail "$what: exit $rc"; }
    [ "$(wc -l < "$WORK/err")" = 1 ] && grep -q "needs a graphical session" "$WORK/err" ||
        { cat "$WORK/err"; fail "$what: not the one line saying a graphical session is needed"; }
    echo "$what: exit $rc, $(cat "$WORK/err")"
done
