#!/usr/bin/env bash
# Fuzzing in the test suite. libFuzzer needs clang while the suite's own build may be gcc's, so
# the fuzz targets are built with clang in a side build folder of their own:
#   fuzz.sh build <source folder> <side build folder> <target>...
#   fuzz.sh run <side build folder> <target> <seconds> <seed corpus folder> [libFuzzer options]
# A run starts from what earlier runs in the same folder found, plus the seeds. A crash fails it
# and leaves the input that caused it under <side build folder>/artifacts/<target>/.
# Without clang++ (scripts/install-deps.sh --test installs it) both exit 77, which CTest counts
# as skipped.
set -euo pipefail

if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed (scripts/install-deps.sh --test installs it): not fuzzed"
  exit 77
fi

case "${1:-}" in
build)
  src=$2
  side=$3
  shift 3
  cmake -S "$src" -B "$side" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=address
  cmake --build "$side" -j 2 --target "$@"
  ;;
run)
  side=$2
  target=$3
  seconds=$4
  seeds=$5
  shift 5
  corpus=$side/corpus/$target
  artifacts=$side/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  # libFuzzer's own exit codes for a finding include 77, which would read as skipped.
  if "$side/fuzz/$target" -max_total_time="$seconds" -timeout=10 -error_exitcode=1 -timeout_exitcode=1 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds"; then
    exit 0
  fi
  echo "$target found a fault; its input is kept in $artifacts:"
  ls -l "$artifacts"
  echo "reproduce with: $side/fuzz/$target <that file>"
  exit 1
  ;;
*)
  echo "usage: fuzz.sh build <source> <side build> <target>... | run <side build> <target> <seconds> <seeds> [options]" >&2
  exit 2
  ;;
esac
