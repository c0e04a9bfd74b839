#!/usr/bin/env bash
# Builds the benchmark and the program in a Release tree (build/bench) and prints the figures.
# Arguments go to tavro_bench (--quick, --idle-seconds N, --commands N, --image-kib N, --no-program).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target tavro_bench -j"${BENCH_JOBS:-4}" >/dev/null
exec build/bench/bench/tavro_bench "$@"
