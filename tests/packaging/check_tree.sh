#!/usr/bin/env bash
# What an install put under its prefix: the program alone in bin, both libraries with their
# SONAME and development links and their exports in a version node of their own, headers that
# compile on their own, pkg-config and CMake package files, the udev rule, the manual page, and a
# desktop entry, icons and metainfo that the desktop tools accept, in English and Korean.
# VERSION is the packages' Debian version: the upstream version and, after a "-", a revision.
# Usage: check_tree.sh PREFIX BINDIR LIBDIR INCLUDEDIR DATADIR VERSION LIB_VERSION SOVERSION APP_ID SOURCE_DIR
set -u
PREFIX=$1 BINDIR=$2 LIBDIR=$3 INCLUDEDIR=$4 DATADIR=$5 VERSION=$6 LIB_VERSION=$7 SOVERSION=$8 APP_ID=$9 SRC=${10}
UPSTREAM=${VERSION%%-*}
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
    node=$(echo "$lib" | tr a-z A-Z)_$SOVERSION
    check "$lib defines the version node $node" \
        grep -qE "Name: $node( |\$)" <<< "$(readelf -V --wide "$so.$LIB_VERSION" | sed -n '/Version definition/,/Version needs/p')"
    exports=$(nm -D --defined-only "$so.$LIB_VERSION" | grep -v " A $node\$" | grep -v ' _\(init\|fini\)$')
    check "every export of $lib is in $node: $(grep -v "@@$node\$" <<< "$exports")" \
        [ -n "$exports" -a -z "$(grep -v "@@$node\$" <<< "$exports")" ]
    check "the program binds to $node" \
        grep -qE "Name: $node( |\$)" <<< "$(readelf -V --wide "$BINDIR/TAVRO_Utility" | sed -n '/Version needs/,$p')"
    check "pkg-config accepts $lib.pc" \
        env PKG_CONFIG_LIBDIR="$PREFIX/$LIBDIR/pkgconfig" pkg-config --validate "$lib"
    check "pkg-config version of $lib" \
        [ "$(PKG_CONFIG_LIBDIR="$PREFIX/$LIBDIR/pkgconfig" pkg-config --modversion "$lib")" = "$UPSTREAM" ]
    check "CMake package of $lib" test -f "$LIBDIR/cmake/$lib/${lib}Config.cmake" \
        -a -f "$LIBDIR/cmake/$lib/${lib}ConfigVersion.cmake" -a -f "$LIBDIR/cmake/$lib/${lib}Targets.cmake"
done
check "no static archives" [ -z "$(find . -name "*.a")" ]

check "udev rule in lib/udev/rules.d" cmp -s lib/udev/rules.d/70-tavro-gamepad.rules "$SRC/packaging/70-tavro-gamepad.rules"

man=$DATADIR/man/man1/TAVRO_Utility.1.gz
check "manual page of the program" [ "$(zcat "$man" | sed -n 's/^\.SH //p' | head -1)" = NAME ]
# Debian names it changelog.Debian.gz for a version with a revision.
changelog=$DATADIR/doc/tavro-utility/changelog$([ "$VERSION" = "$UPSTREAM" ] || echo .Debian).gz
check "changelog names this version" grep -q "^tavro-utility ($VERSION) " <<< "$(zcat "$changelog" | head -1)"

desktop=$DATADIR/applications/$APP_ID.desktop
check "desktop entry is valid" desktop-file-validate "$desktop"
check "desktop entry starts the installed program" grep -qx "Exec=TAVRO_Utility" "$desktop"
check "desktop entry names the installed icon" grep -qx "Icon=$APP_ID" "$desktop"
check "desktop entry in Korean" grep -q "^Name\[ko\]=TAVRO 유틸리티$" "$desktop"
check "desktop entry's comment in Korean" grep -q "^Comment\[ko\]=." "$desktop"
svg=$DATADIR/icons/hicolor/scalable/apps/$APP_ID.svg
check "scalable icon in the hicolor theme" grep -q "<svg" "$svg"
# A letter drawn from a font looks different, or is missing, where that font is not installed.
check "the icon draws its letters as paths" [ -z "$(grep -i '<text\|font-' "$svg")" ]
for size in 48 128; do
    check "${size}x$size icon" grep -q "PNG image data, $size x $size," <<< "$(file "$DATADIR/icons/hicolor/${size}x$size/apps/$APP_ID.png")"
done
check "metainfo is valid" appstreamcli validate --no-net --strict "$DATADIR/metainfo/$APP_ID.metainfo.xml"
check "metainfo launches the desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$DATADIR/metainfo/$APP_ID.metainfo.xml"

metainfo=$DATADIR/metainfo/$APP_ID.metainfo.xml
# A change of the packaging alone gets no release of its own.
check "metainfo's latest release is of this upstream version" \
    grep -qE "<release version=\"$UPSTREAM(-[^\"]+)?\"" <<< "$(grep -m1 '<release ' "$metainfo")"
check "metainfo in Korean" grep -q '<name xml:lang="ko">' "$metainfo"
# Software centres offer the program for an attached gamepad: its HID ids over Bluetooth and USB.
for bus in 0005 0003; do
    check "metainfo provides the gamepad's modalias on bus $bus" \
        grep -q "<modalias>hid:b${bus}g\*v00000A12p00000016</modalias>" "$metainfo"
done

copyright=$DATADIR/doc/tavro-utility/copyright
check "copyright in the machine-readable format" \
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright"
check "copyright licenses everything GPL-2+" grep -qx "License: GPL-2+" "$copyright"

[ "$errors" = 0 ] || exit 1
echo "install tree under $PREFIX: all checks passed"
