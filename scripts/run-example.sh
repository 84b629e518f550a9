#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
scripts/build.sh build/example -DTAVI_BUILD_TESTS=OFF
build/example/examples/example_host "$@"
