#!/usr/bin/env bash
# Builds the Debian packages with the README's commands in a minimal root where only
# scripts/install-deps.sh installed anything (deb_build.sh), leaves them in OUT, and checks how
# they are split: each library alone in its package with its shlibs and ldconfig trigger, taking
# its files over from the program's package of the one-package build, the development files beside
# them, the program depending on them through dpkg-shlibdeps, the debug information in -dbgsym
# packages; their files together make the install tree that check_tree.sh checks. Then the
# packaging changes (a changelog entry of a new revision) and the same tree gives the packages
# in OUT/next, which the upgrade test installs over these.
# Usage: deb_package.sh ROOTS_DIR SOURCE_DIR OUT_DIR VERSION LIB_VERSION SOVERSION APP_ID
#        (VERSION: the Debian version, upstream version and revision)
set -u
ROOTS=$1 SRC=$2 OUT=$3 VERSION=$4 LIB_VERSION=$5 SOVERSION=$6 APP_ID=$7
UPSTREAM=${VERSION%%-*}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/packaging_lib.sh"
[ "$(id -u)" = 0 ] || { echo "packages skipped: chroot needs root"; exit 77; }
[ -x "$ROOTS/build/usr/bin/apt-get" ] || { echo "packages skipped: no build root in $ROOTS/build"; exit 77; }
mkdir -p "$OUT"
rm -rf "$OUT"/*.deb "$OUT"/*.ddeb "$OUT/contents" "$OUT/next"
folder=/usr/src/tavro-utility
bash "$HERE/deb_build.sh" "$ROOTS" "$SRC" "$OUT/work" "$folder" 022 || fail "packages"
mv "$OUT"/work/out/* "$OUT/"

arch=$(dpkg --print-architecture)
ctl=libxqk-gamepad-ctl$SOVERSION hid=libxqk-gamepad$SOVERSION dev=libxqk-gamepad-dev app=tavro-utility
for p in $ctl $hid $dev $app; do
    [ -f "$OUT/${p}_${VERSION}_$arch.deb" ] || fail "no package $p in $OUT: $(ls "$OUT")"
done
[ "$(ls "$OUT"/*.deb | wc -l)" = 4 ] || fail "not four packages: $(ls "$OUT"/*.deb)"
[ "$(ls "$OUT"/*.ddeb | wc -l)" = 3 ] || fail "not three -dbgsym packages: $(ls "$OUT"/*.ddeb)"
deb() { case $1 in *-dbgsym) echo "$OUT/${1}_${VERSION}_$arch.ddeb" ;; *) echo "$OUT/${1}_${VERSION}_$arch.deb" ;; esac; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2" 2>/dev/null; }
files_of() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
for p in $ctl $hid $dev $app; do
    echo "== $p"
    dpkg-deb -f "$(deb $p)"
done

cache=$OUT/work/root$folder/build/release/CMakeCache.txt
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$cache")
# Built with the flags dpkg-buildflags gives and none of a CMake build type (Release adds -O3
# -DNDEBUG after them).
[ "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")" = None ] || fail "build type $(grep '^CMAKE_BUILD_TYPE:' "$cache")"
compiles=$(grep '"command":' "$OUT/work/root$folder/build/release/compile_commands.json")
[ -n "$compiles" ] || fail "no compile commands"
for flag in -O3 -DNDEBUG; do
    [ -z "$(grep -e " $flag " <<< "$compiles")" ] || fail "compiled with $flag: $(grep -m1 -e " $flag " <<< "$compiles")"
done
for flag in -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 "-ffile-prefix-map=$folder=."; do
    [ -z "$(grep -v -e " $flag " <<< "$compiles")" ] || fail "compiled without $flag: $(grep -m1 -v -e " $flag " <<< "$compiles")"
done
[ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "libraries not in the multiarch folder: $libdir"
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    [ "$lib" = XQK_Gamepad_ctl ] && p=$ctl || p=$hid
    [ "$(field $p Section)" = libs ] || fail "$p: section $(field $p Section)"
    [ "$(field $p Multi-Arch)" = same ] || fail "$p: not Multi-Arch: same"
    [ "$(files_of $p)" = "$(printf '%s\n' "usr/$libdir/lib$lib.so.$LIB_VERSION" "usr/$libdir/lib$lib.so.$SOVERSION" \
        "usr/share/doc/$p/changelog.Debian.gz" "usr/share/doc/$p/copyright" | sort)" ] || fail "$p holds: $(files_of $p)"
    # Someone else's package built against the library accepts this version and every later one.
    [ "$(control_file $p shlibs)" = "lib$lib $SOVERSION $p (>= $UPSTREAM)" ] || fail "$p shlibs: $(control_file $p shlibs)"
    [ "$(control_file $p triggers)" = "activate-noawait ldconfig" ] || fail "$p: no ldconfig trigger"
    for script in postinst postrm; do
        [ -z "$(control_file $p $script)" ] || fail "$p has a $script"
    done
    [[ "$(field $app Depends)" == *"$p (>= $UPSTREAM)"* ]] || fail "$app does not depend on $p (>= $UPSTREAM)"
done
# The program's package of the one-package build held the libraries and their development files.
for p in $ctl $hid $dev; do
    for relation in Breaks Replaces; do
        [ "$(field $p $relation)" = "$app (<< 2.8.0.0-2)" ] || fail "$p $relation: $(field $p $relation)"
    done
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
for p in $ctl $hid $dev $app $ctl-dbgsym $hid-dbgsym $app-dbgsym; do
    [ "$(field $p Version)" = "$VERSION" ] || fail "$p: version $(field $p Version)"
done

for p in $ctl $hid $dev $app; do
    dpkg-deb -x "$(deb $p)" "$OUT/contents"
done
[ -z "$(readelf -d "$OUT/contents/usr/bin/TAVRO_Utility" | grep 'RUNPATH\|RPATH')" ] ||
    fail "the packaged program carries a run path"
# Each stripped program and library has its debug information, found by its build-id, in its
# -dbgsym package, which depends on exactly this build of it.
for pair in "$app:bin/TAVRO_Utility" "$ctl:$libdir/libXQK_Gamepad_ctl.so.$LIB_VERSION" "$hid:$libdir/libXQK_Gamepad.so.$LIB_VERSION"; do
    p=${pair%%:*} file=$OUT/contents/usr/${pair#*:}
    [ -z "$(readelf -S "$file" | grep '\.debug_info\|\.symtab')" ] || fail "$file is not stripped"
    id=$(readelf -n "$file" | awk '/Build ID/ {print $3}')
    debug=usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ "$(files_of $p-dbgsym)" = "$(printf '%s\n' "$debug" "usr/share/doc/$p-dbgsym" | sort)" ] ||
        fail "$p-dbgsym holds $(files_of $p-dbgsym), not the debug information of $file ($id) and its documentation"
    # Compressed as dh_strip compresses them (zlib, the section flag C), before the stripped file
    # was linked to them: the link's checksum is that of the file the package holds.
    dpkg-deb --fsys-tarfile "$(deb $p-dbgsym)" | tar -xO "./$debug" > "$OUT/debug"
    for section in .debug_info .debug_line; do
        # readelf -S complains of the program interpreter a debug file has no room for.
        flags=$(readelf -S -W "$OUT/debug" 2>/dev/null | sed 's/^ *\[ *[0-9]*\] //' |
            awk -v s=$section '$1 == s {for (i = 7; i <= NF; i++) if ($i ~ /^[A-Za-z]+$/) print $i}')
        [[ "$flags" == *C* ]] || fail "$p-dbgsym: $section not compressed: $(readelf -S -W "$OUT/debug" 2>/dev/null | grep " $section ")"
    done
    objcopy --dump-section .gnu_debuglink="$OUT/debuglink" "$file" "$OUT/discard" || fail "$file has no debug link"
    [ "$(tail -c 4 "$OUT/debuglink" | od -An -tx4)" = "$(gzip -c < "$OUT/debug" | tail -c 8 | head -c 4 | od -An -tx4)" ] ||
        fail "$file: the checksum of its debug link is not that of $debug"
    rm -f "$OUT/debug" "$OUT/debuglink" "$OUT/discard"
    [ "$(field $p-dbgsym Depends)" = "$p (= $VERSION)" ] || fail "$p-dbgsym depends on $(field $p-dbgsym Depends)"
done
for p in $ctl $hid; do
    [ "$(field $p-dbgsym Multi-Arch)" = same ] || fail "$p-dbgsym: not Multi-Arch: same"
done
# As dh_strip makes a -dbgsym package: its copyright and changelog are its package's.
for p in $ctl $hid $app; do
    link=$(dpkg-deb --fsys-tarfile "$(deb $p-dbgsym)" | tar -tv | awk -v f="./usr/share/doc/$p-dbgsym" '$6 == f {print $1, $8}')
    [ "$link" = "lrwxrwxrwx $p" ] || fail "$p-dbgsym: usr/share/doc/$p-dbgsym is not a link to $p: ${link:-missing}"
done
# The modes dh_fixperms gives, whatever the builder's umask: folders 0755, the programs 0755 and
# every other file 0644; in the control area the maintainer scripts 0755, the rest 0644.
modes_off() {  # modes_off: the entries of a tar listing on stdin whose mode is not as above
    awk '$1 ~ /^l/ {next}
         {want = "-rw-r--r--"}
         $1 ~ /^d/ {want = "drwxr-xr-x"}
         $1 ~ /^-/ && $6 ~ /^\.\/(usr\/bin\/|(preinst|postinst|prerm|postrm|config)$)/ {want = "-rwxr-xr-x"}
         $1 != want {print $1, $6}'
}
for p in $ctl $hid $dev $app $ctl-dbgsym $hid-dbgsym $app-dbgsym; do
    off=$( { dpkg-deb --fsys-tarfile "$(deb $p)" | tar -tv; dpkg-deb --ctrl-tarfile "$(deb $p)" | tar -tv; } | modes_off)
    [ -z "$off" ] || fail "$p: modes not as dh_fixperms gives them:
$off"
done
bash "$HERE/check_tree.sh" "$OUT/contents/usr" bin "$libdir" include share "$VERSION" "$LIB_VERSION" "$SOVERSION" \
    "$APP_ID" "$SRC" || fail "package contents"
for lib in XQK_Gamepad_ctl XQK_Gamepad; do
    [ "$(sed -n 's/^prefix=//p' "$OUT/contents/usr/$libdir/pkgconfig/$lib.pc")" = /usr ] || fail "$lib.pc: prefix not /usr"
done

# A change of the packaging: a new entry in the changelog gives the same build a new revision.
next=$((${VERSION##*-} + 1))
R=$OUT/work/root
{ printf 'tavro-utility (%s-%s) unstable; urgency=medium\n\n  * A change of the packaging.\n\n -- %s  %s\n\n' \
    "$UPSTREAM" "$next" "Packaging test <test@tavro.example>" "$(date -R)"; cat "$R$folder/packaging/changelog"; } > "$OUT/changelog"
mv "$OUT/changelog" "$R$folder/packaging/changelog"
chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CMAKE_BUILD_PARALLEL_LEVEL=2 bash -euc \
    "cd $folder && cmake --build build/release && cd build/release && cpack -G DEB -B /tmp/next" > "$OUT/next.log" 2>&1 ||
    { cat "$OUT/next.log"; fail "packages of the next revision"; }
mkdir -p "$OUT/next"
cp "$R"/tmp/next/*.deb "$OUT/next/" || fail "no packages of the next revision"
[ "$(dpkg-deb -f "$OUT/next/${dev}_$UPSTREAM-${next}_$arch.deb" Depends)" = "$ctl (= $UPSTREAM-$next), $hid (= $UPSTREAM-$next)" ] ||
    fail "$dev of the next revision depends on: $(dpkg-deb -f "$OUT"/next/${dev}_*.deb Depends)"
rm -rf --one-file-system "$OUT/work"
echo "four packages and three -dbgsym packages in $OUT, those of revision $next in $OUT/next"
