#!/usr/bin/env bash
# Checks that no include in src/ climbs out of its folder (no build needed,
# so first), installs what is missing, then builds and runs every test four
# times: a normal build with -Werror (whose installed library is then used by
# a small host, through the CMake package and through pkg-config), a clang
# build that checks the lock annotations (-Wthread-safety), an AddressSanitizer
# + UBSan build and a ThreadSanitizer build; then builds the libFuzzer targets
# with clang and runs each for a bounded time (TAVI_FUZZ_SECONDS, default 20).
# ctest runs each case in a process of its own; in the normal and the ASan
# build every test binary also runs whole once (scripts/run-whole.sh), so
# that state one case leaves to the next is caught too.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== includes: none in src/ climbs past the layer views"
scripts/check-includes.sh
scripts/install-deps.sh
mkdir -p build
# TAVI_JOBS limits parallel test processes (several builds may share a machine).
jobs=${TAVI_JOBS:-$(nproc)}
run_ctest() { ctest --test-dir "$1" -j"$jobs" --output-on-failure --no-tests=error; }

echo "== normal build"
scripts/build.sh build/ci -DTAVI_WERROR=ON -DTAVI_BUILD_BENCH=ON
run_ctest build/ci
scripts/run-whole.sh build/ci

echo "== installed library: a host through find_package(tavi) and through tavi.pc"
scripts/check-install.sh build/ci

echo "== clang with -Wthread-safety (lock annotations checked at compile time)"
scripts/build.sh build/clang -DTAVI_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVI_BUILD_EXAMPLES=OFF
run_ctest build/clang

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build/asan -DTAVI_WERROR=ON -DTAVI_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/run-whole.sh build/asan

echo "== ThreadSanitizer"
scripts/build.sh build/tsan -DTAVI_WERROR=ON -DTAVI_SANITIZE=thread -DTAVI_BUILD_EXAMPLES=OFF
# ThreadSanitizer needs a memory layout that high address-space randomisation
# can break on some kernels; run it without randomisation where that is allowed.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "${no_aslr[@]}" \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure --no-tests=error

echo "== fuzzers (libFuzzer, AddressSanitizer + UBSan)"
scripts/build.sh build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVI_WERROR=ON -DTAVI_BUILD_FUZZ=ON -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=OFF \
  -DTAVI_BUILD_EXAMPLES=OFF
fuzz_seconds=${TAVI_FUZZ_SECONDS:-20}
mkdir -p build/fuzz/artifacts
for fuzzer in build/fuzz/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  case $name in
    table_file|span_finder|trusted_span) inputs=(fuzz/corpus/dispatch_table fuzz/regressions) ;;
    pcf_reader|companion_manifest|xml_depth) inputs=("fuzz/corpus/$name" fuzz/regressions) ;;
    *) inputs=("fuzz/corpus/$name") ;;
  esac
  # New inputs go to a scratch folder: the saved corpus stays as committed.
  scratch=$(mktemp -d)
  echo "-- $name (${fuzz_seconds} s)"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch" "${inputs[@]}" \
    > "build/fuzz/$name.log" 2>&1 || status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "build/fuzz/$name.log"
    echo "fuzzer $name failed; the input is in build/fuzz/artifacts/"
    exit 1
  fi
  grep -E '^Done' "build/fuzz/$name.log" || true
done
echo "== all tests passed"
