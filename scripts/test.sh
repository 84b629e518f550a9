#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a
# normal build with -Werror, an AddressSanitizer + UBSan build and a
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
# TAVI_JOBS limits parallel test processes (several builds may share a machine).
jobs=${TAVI_JOBS:-$(nproc)}
run_ctest() { ctest --test-dir "$1" -j"$jobs" --output-on-failure --no-tests=error; }

echo "== normal build"
scripts/build.sh build/ci -DTAVI_WERROR=ON -DTAVI_BUILD_BENCH=ON
run_ctest build/ci

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build/asan -DTAVI_WERROR=ON -DTAVI_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/asan

echo "== ThreadSanitizer"
scripts/build.sh build/tsan -DTAVI_WERROR=ON -DTAVI_SANITIZE=thread -DTAVI_BUILD_EXAMPLES=OFF
# ThreadSanitizer needs a memory layout that high address-space randomisation
# can break on some kernels; run it without randomisation where that is allowed.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "${no_aslr[@]}" \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure --no-tests=error
echo "== all tests passed"
