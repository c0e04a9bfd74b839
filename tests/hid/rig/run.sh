#!/usr/bin/env bash
# Runs hidraw_rig.cpp in the QEMU guest that has real uhid and hidraw (not part of CI: about a
# minute, plus a few minutes the first time the guest is built).
#   bash tests/hid/rig/run.sh [KERNEL_RIG_FOLDER]   (default: ../shared/kernel-rig beside the repo)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
RIG=${1:-$ROOT/../shared/kernel-rig}
WORK=${TAVRO_RIG_WORK:-/tmp/tavro-hid-rig}
mkdir -p "$WORK"
[ -x "$WORK/guest/run-guest.sh" ] || bash "$RIG/build-rig.sh" "$WORK/guest"

cmake -S "$ROOT" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_BUILD_TESTS=OFF >/dev/null
cmake --build "$WORK/build" --target XQK_Gamepad tavro_platform_hid -j4 >/dev/null
mkdir -p "$WORK/job"
g++ -std=c++17 -O1 -g "$ROOT/tests/hid/rig/hidraw_rig.cpp" -I"$ROOT/XQK_Gamepad" -I"$ROOT/platform" \
    -L"$WORK/build/XQK_Gamepad" -lXQK_Gamepad "$WORK/build/platform/libtavro_platform_hid.a" -ludev -pthread \
    -Wl,-rpath,/job -o "$WORK/job/hidraw_rig"
cat > "$WORK/job.sh" <<'JOB'
modprobe -a uhid hid-generic
cd /job && ./hidraw_rig || exit 1
echo "== again with systemd-udevd running"
/lib/systemd/systemd-udevd --daemon 2>/dev/null; udevadm trigger --action=add >/dev/null 2>&1; udevadm settle -t 10
./hidraw_rig
JOB
QRIG_TIMEOUT=300 "$WORK/guest/run-guest.sh" "$WORK/job.sh" "$WORK/job/hidraw_rig" "$WORK/build/XQK_Gamepad/libXQK_Gamepad.so"
