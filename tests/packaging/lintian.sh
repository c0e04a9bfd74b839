#!/usr/bin/env bash
# Runs lintian --pedantic on the packages in PACKAGE_DIR, their -dbgsym packages among them: an
# error, or a warning the README does not justify, fails. Pedantic and informational findings are
# shown, not judged.
# Usage: lintian.sh PACKAGE_DIR
set -u
PKG=$1
. "$(dirname "$0")/packaging_lib.sh"
command -v lintian > /dev/null || fail "no lintian: run scripts/install-deps.sh --test"
# "<tag> [<context>]" of each warning the README's Install section justifies.
JUSTIFIED=()
debs=("$PKG"/*.deb "$PKG"/*.ddeb)
[ "${#debs[@]}" = 7 ] || fail "not the four packages and three -dbgsym packages in $PKG: ${debs[*]}"
start=$(date +%s)
# Run as root, lintian would unpack as root; its findings are the same.
out=$(lintian --pedantic --display-info --tag-display-limit 0 "${debs[@]}" 2>&1)
echo "$out"
echo "timing: lintian in $(( $(date +%s) - start )) s"
judged=$(grep -E '^[EW]: ' <<< "$out")
for j in "${JUSTIFIED[@]}"; do
    judged=$(grep -vF -- "$j" <<< "$judged")
done
[ -z "$judged" ] || fail "lintian errors or unjustified warnings:
$judged"
echo "lintian: no error and no unjustified warning in ${#debs[@]} packages"
