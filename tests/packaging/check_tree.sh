#!/usr/bin/env bash
# What an install put under its prefix: the program alone in bin, both libraries with their
# SONAME and development links, headers that compile on their own, pkg-config and CMake package
# files, the udev rule, and a desktop entry, icon and metainfo that the desktop tools accept.
# Usage: check_tree.sh PREFIX BINDIR LIBDIR INCLUDEDIR DATADIR VERSION LIB_VERSION SOVERSION APP_ID SOURCE_DIR
set -u
PREFIX=$1 BINDIR=$2 LIBDIR=$3 INCLUDEDIR=$4 DATADIR=$5 VERSION=$6 LIB_VERSION=$7 SOVERSION=$8 APP_ID=$9 SRC=${10}
. "$(dirname "$0")/packaging_lib.sh"
errors=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what"
        errors=$((errors + 1))
    fi
}
compiles_alone() {
    echo "#include \"$(basename "$1")\"" | c++ -std=c++17 -fsyntax-only -Wall -Werror -I"$(dirname "$1")" -x c++ -
}
cd "$PREFIX" || fail "no prefix $PREFIX"

check "bin holds the program and nothing else" [ "$(ls "$BINDIR")" = TAVRO_Utility ]
check "the program is executable" [ -x "$BINDIR/TAVRO_Utility" ]
# A run path into the build tree would hide a library missing from the prefix.
runpaths=$(for f in "$BINDIR/TAVRO_Utility" "$LIBDIR"/lib*.so.*.*; do
    readelf -d "$f" | awk '/RUNPATH|RPATH/ {print $NF}'; done | tr -d '[]' | tr ':' '\n')
check "run paths stay inside the prefix: $runpaths" \
    [ -z "$(echo "$runpaths" | grep -v '^$' | grep -v '^\$ORIGIN')" ]

for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    so=$LIBDIR/lib$lib.so
    check "$so.$LIB_VERSION is the library" test -f "$so.$LIB_VERSION" -a ! -L "$so.$LIB_VERSION"
    check "$so.$SOVERSION links to it" [ "$(readlink "$so.$SOVERSION")" = "lib$lib.so.$LIB_VERSION" ]
    check "$so links to the SONAME" [ "$(readlink "$so")" = "lib$lib.so.$SOVERSION" ]
    check "SONAME of $lib" [ "$(readelf -d "$so.$LIB_VERSION" | awk '/SONAME/ {print $NF}')" = "[lib$lib.so.$SOVERSION]" ]
    for header in "$INCLUDEDIR/$lib"/*.h; do
        check "$header compiles on its own" compiles_alone "$header"
    done
    check "pkg-config accepts $lib.pc" \
        env PKG_CONFIG_LIBDIR="$PREFIX/$LIBDIR/pkgconfig" pkg-config --validate "$lib"
    check "pkg-config version of $lib" \
        [ "$(PKG_CONFIG_LIBDIR="$PREFIX/$LIBDIR/pkgconfig" pkg-config --modversion "$lib")" = "$VERSION" ]
    check "CMake package of $lib" test -f "$LIBDIR/cmake/$lib/${lib}Config.cmake" \
        -a -f "$LIBDIR/cmake/$lib/${lib}ConfigVersion.cmake" -a -f "$LIBDIR/cmake/$lib/${lib}Targets.cmake"
done
check "no static archives" [ -z "$(find . -name "*.a")" ]

check "udev rule in lib/udev/rules.d" cmp -s lib/udev/rules.d/70-tavro-gamepad.rules "$SRC/packaging/70-tavro-gamepad.rules"

desktop=$DATADIR/applications/$APP_ID.desktop
check "desktop entry is valid" desktop-file-validate "$desktop"
check "desktop entry starts the installed program" grep -qx "Exec=TAVRO_Utility" "$desktop"
check "desktop entry names the installed icon" grep -qx "Icon=$APP_ID" "$desktop"
check "scalable icon in the hicolor theme" grep -q "<svg" "$DATADIR/icons/hicolor/scalable/apps/$APP_ID.svg"
check "metainfo is valid" appstreamcli validate --no-net --strict "$DATADIR/metainfo/$APP_ID.metainfo.xml"
check "metainfo launches the desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$DATADIR/metainfo/$APP_ID.metainfo.xml"

copyright=$DATADIR/doc/tavro-utility/copyright
check "copyright in the machine-readable format" \
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright"
check "copyright licenses everything GPL-2+" grep -qx "License: GPL-2+" "$copyright"

[ "$errors" = 0 ] || exit 1
echo "install tree under $PREFIX: all checks passed"
