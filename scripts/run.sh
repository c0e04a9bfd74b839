#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=${TAVRO_BUILD_DIR:-build/default}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD"

if [ ! -x "$BUILD/TAVRO_Utility/TAVRO_Utility" ]; then
  echo "Built the libraries in $BUILD; the program itself is not part of this build yet."
  exit 0
fi
exec "$BUILD/TAVRO_Utility/TAVRO_Utility" "$@"
