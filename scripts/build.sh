#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures and builds with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"${TAVI_JOBS:-$(nproc)}"
