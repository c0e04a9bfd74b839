#!/usr/bin/env bash
# The pkg-config files as installed by this build: under the prefix /usr (staged with DESTDIR, as
# a distribution installs) they name /usr itself, so pkg-config leaves the system's folders out;
# under another prefix they find the prefix from where they lie.
# Usage: check_pkgconfig.sh BUILD_DIR LIBDIR WORK
set -u
BUILD=$1 LIBDIR=$2 WORK=$3
. "$(dirname "$0")/packaging_lib.sh"
rm -rf "$WORK"
mkdir -p "$WORK"
DESTDIR=$WORK/stage cmake --install "$BUILD" --prefix /usr --component dev > "$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; fail "install into /usr"; }
cmake --install "$BUILD" --prefix "$WORK/elsewhere" --component dev > "$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; fail "install into $WORK/elsewhere"; }
pc() {  # pc PREFIX_ROOT LIB ARGS...
    local dir=$1/$LIBDIR/pkgconfig
    shift
    PKG_CONFIG_LIBDIR=$dir PKG_CONFIG_PATH="" PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/$LIBDIR \
        PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include pkg-config "$@" | sed 's/ *$//'
}
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    usr=$WORK/stage/usr
    [ "$(sed -n 's/^prefix=//p' "$usr/$LIBDIR/pkgconfig/$lib.pc")" = /usr ] ||
        fail "$lib.pc under /usr: $(grep '^prefix=' "$usr/$LIBDIR/pkgconfig/$lib.pc")"
    [ "$(pc "$usr" $lib --libs)" = "-l$lib" ] || fail "$lib under /usr: libs $(pc "$usr" $lib --libs)"
    [ "$(pc "$usr" $lib --cflags)" = "-I/usr/include/$lib" ] || fail "$lib under /usr: cflags $(pc "$usr" $lib --cflags)"
    other=$WORK/elsewhere
    grep -q '^prefix=${pcfiledir}/' "$other/$LIBDIR/pkgconfig/$lib.pc" || fail "$lib.pc elsewhere is not relocatable"
    libs=$(pc "$other" $lib --libs)
    L=${libs%% *}
    [ "${libs#* }" = "-l$lib" ] && [ "$(realpath -m "${L#-L}")" = "$other/$LIBDIR" ] || fail "$lib elsewhere: libs $libs"
done
echo "pkg-config files name /usr under /usr and are relocatable elsewhere"
