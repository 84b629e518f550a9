#!/usr/bin/env bash
# Installs what is missing, builds optimised and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=ON
for b in build/bench/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done
