#!/usr/bin/env bash
# Installs what is missing, builds optimised, runs the benchmarks and prints
# one table of the paired ratios (subject / floor, median with min and max
# over the rounds; see bench/paired_rounds.h). Arguments go to every program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
scripts/build.sh build/bench -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_BENCH=ON \
  -DTAVI_BUILD_EXAMPLES=OFF
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for b in build/bench/bench/*_bench; do
  echo "== $b"
  "$b" "$@" | tee -a "$output"
done
echo
echo "== paired ratios (subject / floor)"
# Lines of PrintPairedRatio: "<subject> / <floor> subject <s> ns  floor <f> ns  ratio median <m>x
# (min <a>x, max <b>x)"; the floor's name follows " / " (or " vs "); a name without either
# names no floor.
sed -n 's/^\(.*[^ ]\) *subject *\([0-9.]*\) ns  floor *\([0-9.]*\) ns  ratio median \([0-9.]*\)x (min \([0-9.]*\)x, max \([0-9.]*\)x)$/\1|\4|\5|\6|\2|\3/p' "$output" |
  awk -F'|' '
    BEGIN { printf "%-40s %-56s %8s %8s %8s %11s %11s\n", "subject", "floor", "median", "min", "max", "subject ns", "floor ns" }
    {
      at = index($1, " / "); width = 3
      if (at == 0) { at = index($1, " vs "); width = 4 }
      subject = at > 0 ? substr($1, 1, at - 1) : $1
      floor = at > 0 ? substr($1, at + width) : "(not named)"
      printf "%-40s %-56s %7.2fx %7.2fx %7.2fx %11.0f %11.0f\n", subject, floor, $2, $3, $4, $5, $6
    }'
