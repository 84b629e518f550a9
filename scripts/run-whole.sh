#!/usr/bin/env bash
# run-whole.sh <build-dir>: runs every GoogleTest binary under <build-dir>/tests
# whole, all its cases in one process, as a host would meet the library: state
# that one case leaves behind (channels, caches, counters, semaphores) reaches
# the next. ctest runs each case in a process of its own and so never sees it.
# At most TAVI_JOBS binaries run at a time; the sanitizer options of the
# caller's environment apply. A failing binary's output is printed whole.
set -euo pipefail
dir=${1:?usage: run-whole.sh <build-dir>}
jobs=${TAVI_JOBS:-$(nproc)}
# A binary that hangs ends after this many seconds and counts as failed.
limit=${TAVI_WHOLE_TIMEOUT:-900}

binaries=()
for file in "$dir"/tests/*; do
  # GoogleTest programs carry their flag names; the C header check does not.
  if [ -f "$file" ] && [ -x "$file" ] && grep -qa -- gtest_filter "$file"; then
    binaries+=("$file")
  fi
done
if [ ${#binaries[@]} -eq 0 ]; then
  echo "run-whole: no test binaries under $dir/tests" >&2
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local binary=$1 logs=$2 limit=$3 name status=0
  name=$(basename "$binary")
  # From the binary's folder, as ctest runs it.
  (cd "$(dirname "$binary")" && TZ=UTC LC_ALL=C timeout --kill-after=10 "$limit" "./$name" \
    --gtest_color=no) > "$logs/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$status" > "$logs/$name.failed"
    if [ "$status" -eq 124 ]; then
      echo "-- $name: FAILED (no end after $limit s)"
    else
      echo "-- $name: FAILED (exit $status)"
    fi
  else
    echo "-- $name: passed"
  fi
}
export -f run_one

echo "== ${#binaries[@]} test binaries, each run whole ($jobs at a time)"
printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$limit"

failed=0
for marker in "$logs"/*.failed; do
  [ -e "$marker" ] || continue
  name=$(basename "$marker" .failed)
  echo
  echo "==== $name run whole failed (exit $(cat "$marker")); its output:"
  cat "$logs/$name.log"
  failed=$((failed + 1))
done
if [ "$failed" -ne 0 ]; then
  echo
  echo "run-whole: $failed of ${#binaries[@]} test binaries failed when run whole"
  exit 1
fi
echo "== every test binary passed run whole"
