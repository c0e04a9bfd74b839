#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it against two emulated gamepads.
#   bash scripts/run.sh            two emulated gamepads (padsim) in a private simulation folder
#   bash scripts/run.sh --real     the gamepads paired with this machine over Bluetooth
set -euo pipefail
cd "$(dirname "$0")/.."

REAL=0
if [ "${1:-}" = "--real" ]; then
  REAL=1
  shift
fi

bash scripts/install-deps.sh

BUILD=${TAVRO_BUILD_DIR:-build/default}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target TAVRO_Utility padsim

APP="$BUILD/TAVRO_Utility/TAVRO_Utility"
if [ "$REAL" = 1 ]; then
  exec "$APP" "$@"
fi

SIM=$(mktemp -d "${TMPDIR:-/tmp}/tavro-sim.XXXXXX")
PADSIM_PID=""
cleanup() {
  if [ -n "$PADSIM_PID" ]; then
    kill "$PADSIM_PID" 2>/dev/null || true
    wait "$PADSIM_PID" 2>/dev/null || true
  fi
  rm -rf "$SIM"
}
trap cleanup EXIT INT TERM

mkdir -p "$SIM/bt" "$SIM/hid"
export TAVRO_BT_SIM="$SIM/bt"
export TAVRO_HID_SIM="$SIM/hid"
"$BUILD/tools/padsim/padsim" --dir "$TAVRO_BT_SIM" --quiet \
  --pad "name=TAVRO R7 01,addr=00:11:22:33:44:01,version=190010,battery=5200,model=2/0" \
  --pad "name=TAVRO R8x 02,addr=00:11:22:33:44:02,version=300020,battery=3800,model=3/4" &
PADSIM_PID=$!

for _ in $(seq 50); do
  [ "$(ls "$TAVRO_BT_SIM"/*.sock 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done

"$APP" "$@"
