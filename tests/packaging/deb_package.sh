#!/usr/bin/env bash
# Builds the four Debian packages from a Release build of the sources (no tests, prefix /usr, the
# distribution's hardening flags) in OUT/build, leaves them in OUT, and checks how they are split:
# each library alone in its package with its shlibs and ldconfig trigger, the development files
# beside them, the program depending on them through dpkg-shlibdeps; their files together make the
# install tree that check_tree.sh checks.
# Usage: deb_package.sh SOURCE_DIR OUT_DIR VERSION LIB_VERSION SOVERSION APP_ID
set -u
SRC=$1 OUT=$2 VERSION=$3 LIB_VERSION=$4 SOVERSION=$5 APP_ID=$6
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
mkdir -p "$OUT"
rm -rf "$OUT"/*.deb "$OUT/contents"
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

start=$(date +%s)
# From the source folder, as dpkg-buildpackage runs it: the file names in the debug data are then
# relative to the sources.
eval "$(cd "$SRC" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS: the fortify level rides with the compiler flags.
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S "$SRC" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr > "$OUT/configure.log" 2>&1 || { cat "$OUT/configure.log"; fail "configure"; }
cmake --build "$OUT/build" -j "$jobs" > "$OUT/build.log" 2>&1 || { tail -50 "$OUT/build.log"; fail "build"; }
echo "timing: Release build in $(( $(date +%s) - start )) s"
(cd "$OUT/build" && cpack -G DEB -B "$OUT") > "$OUT/cpack.log" 2>&1 || { cat "$OUT/cpack.log"; fail "cpack"; }

arch=$(dpkg --print-architecture)
ctl=libxqk-gamepad-ctl$SOVERSION hid=libxqk-gamepad$SOVERSION dev=libxqk-gamepad-dev app=tavro-utility
for p in $ctl $hid $dev $app; do
    [ -f "$OUT/${p}_${VERSION}_$arch.deb" ] || fail "no package $p in $OUT: $(ls "$OUT")"
done
[ "$(ls "$OUT"/*.deb | wc -l)" = 4 ] || fail "not four packages: $(ls "$OUT"/*.deb)"
deb() { echo "$OUT/${1}_${VERSION}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2" 2>/dev/null; }
files_of() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
for p in $ctl $hid $dev $app; do
    echo "== $p"
    dpkg-deb -f "$(deb $p)"
done

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$OUT/build/CMakeCache.txt")
[ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "libraries not in the multiarch folder: $libdir"
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    [ "$lib" = XQK_Gamepad_ctl ] && p=$ctl || p=$hid
    [ "$(field $p Section)" = libs ] || fail "$p: section $(field $p Section)"
    [ "$(field $p Multi-Arch)" = same ] || fail "$p: not Multi-Arch: same"
    [ "$(files_of $p)" = "$(printf '%s\n' "usr/$libdir/lib$lib.so.$LIB_VERSION" "usr/$libdir/lib$lib.so.$SOVERSION" \
        "usr/share/doc/$p/changelog.gz" "usr/share/doc/$p/copyright" | sort)" ] || fail "$p holds: $(files_of $p)"
    # Someone else's package built against the library accepts this version and every later one.
    [ "$(control_file $p shlibs)" = "lib$lib $SOVERSION $p (>= $VERSION)" ] || fail "$p shlibs: $(control_file $p shlibs)"
    [ "$(control_file $p triggers)" = "activate-noawait ldconfig" ] || fail "$p: no ldconfig trigger"
    for script in postinst postrm; do
        [ -z "$(control_file $p $script)" ] || fail "$p has a $script"
    done
    [[ "$(field $app Depends)" == *"$p (>= $VERSION)"* ]] || fail "$app does not depend on $p (>= $VERSION)"
done
[ "$(field $dev Section)" = libdevel ] || fail "$dev: section"
[ "$(field $dev Depends)" = "$ctl (= $VERSION), $hid (= $VERSION)" ] || fail "$dev depends on: $(field $dev Depends)"
[ -z "$(files_of $dev | grep '\.so\.')" ] || fail "$dev holds a library: $(files_of $dev | grep '\.so\.')"
[ "$(field $app Section)" = utils ] || fail "$app: section"
depends=$(field $app Depends)
# Found by dpkg-shlibdeps: the program's Qt, the manager library's BlueZ, the HID library's udev.
for dependency in libqt6widgets6 libqt6svg6 libc6; do
    [[ ", $depends," == *", $dependency "* ]] || fail "no dependency on $dependency"
done
[[ ", $(field $ctl Depends)," == *", libbluetooth3 "* ]] || fail "$ctl: no dependency on libbluetooth3"
[[ ", $(field $hid Depends)," == *", libudev1 "* ]] || fail "$hid: no dependency on libudev1"
[[ "$depends" != *-dev* ]] || fail "depends on a development package: $depends"
for p in $ctl $hid $dev $app; do
    [ "$(field $p Version)" = "$VERSION" ] || fail "$p: version $(field $p Version)"
done

for p in $ctl $hid $dev $app; do
    dpkg-deb -x "$(deb $p)" "$OUT/contents"
done
[ -z "$(readelf -d "$OUT/contents/usr/bin/TAVRO_Utility" | grep 'RUNPATH\|RPATH')" ] ||
    fail "the packaged program carries a run path"
bash "$HERE/check_tree.sh" "$OUT/contents/usr" bin "$libdir" include share "$VERSION" "$LIB_VERSION" "$SOVERSION" \
    "$APP_ID" "$SRC" || fail "package contents"
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    [ "$(sed -n 's/^prefix=//p' "$OUT/contents/usr/$libdir/pkgconfig/$lib.pc")" = /usr ] || fail "$lib.pc: prefix not /usr"
done
echo "four packages in $OUT"
