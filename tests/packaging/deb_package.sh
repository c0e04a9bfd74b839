#!/usr/bin/env bash
# Builds the Debian package from a Release build of the sources (no tests, prefix /usr) in
# OUT/build, leaves it in OUT, and checks what it holds as the install tree is checked.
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
cmake -S "$SRC" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr > "$OUT/configure.log" 2>&1 || { cat "$OUT/configure.log"; fail "configure"; }
cmake --build "$OUT/build" -j "$jobs" > "$OUT/build.log" 2>&1 || { tail -50 "$OUT/build.log"; fail "build"; }
echo "timing: Release build in $(( $(date +%s) - start )) s"
(cd "$OUT/build" && cpack -G DEB -B "$OUT") > "$OUT/cpack.log" 2>&1 || { cat "$OUT/cpack.log"; fail "cpack"; }
debs=("$OUT"/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $OUT: ${debs[*]}"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
# Found by dpkg-shlibdeps: the program's Qt, the manager library's BlueZ, the HID library's udev.
for dependency in libqt6widgets6 libqt6svg6 libbluetooth3 libudev1 libc6; do
    [[ ", $depends," == *", $dependency "* ]] || fail "no dependency on $dependency"
done
[[ "$depends" != *-dev* ]] || fail "depends on a development package: $depends"

dpkg-deb -x "$deb" "$OUT/contents"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$OUT/build/CMakeCache.txt")
[ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "libraries not in the multiarch folder: $libdir"
[ -z "$(readelf -d "$OUT/contents/usr/bin/TAVRO_Utility" | grep 'RUNPATH\|RPATH')" ] ||
    fail "the packaged program carries a run path"
bash "$HERE/check_tree.sh" "$OUT/contents/usr" bin "$libdir" include share "$VERSION" "$LIB_VERSION" "$SOVERSION" \
    "$APP_ID" "$SRC" || fail "package contents"
