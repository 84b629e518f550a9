#!/usr/bin/env bash
# header_alone_test.sh <cmake> <generator> <c++ compiler> <source dir>:
# builds a scratch project of two layers, "low" under "high", through
# tavi_subsystem (cmake/TaviLayers.cmake), and shows that a header of low
# that points up fails the build although no source of low includes it: only
# high/widget.cc includes low/handles.h, so both libraries still build and it
# is the header compiled alone that fails. A header that compiles only after
# its includer's own includes fails the same way; mended, everything builds.
# Everything happens in a temporary folder that is removed at the end.
set -euo pipefail
cmake=$1 generator=$2 compiler=$3 source=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-layering-XXXXXX")
trap 'rm -rf "$work"' EXIT
project=$work/project build=$work/build
mkdir -p "$project/include" "$project/low" "$project/high"

cat > "$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(layering_scratch LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include($source/cmake/TaviWarnings.cmake)
include($source/cmake/TaviLayers.cmake)
tavi_subsystem(low)
tavi_subsystem(high DEPS tavi_low)
CMAKE
printf '#pragma once\ninline int LowValue() { return 1; }\n' > "$project/low/value.h"
printf '#include "low/value.h"\nint LowTwice() { return 2 * LowValue(); }\n' > "$project/low/value.cc"
printf '#pragma once\nstruct Widget { int size = 0; };\n' > "$project/high/widget.h"
printf '#include "high/widget.h"\n#include "low/handles.h"\nint Size() { return Handle().size; }\n' \
  > "$project/high/widget.cc"

fail() { echo "header_alone_test: $*" >&2; cat "$work/build.log" >&2; exit 1; }
build() { "$cmake" --build "$build" "$@" > "$work/build.log" 2>&1; }

# low/handles.h points up, to a header of high.
printf '#pragma once\n#include "high/widget.h"\ninline Widget Handle() { return Widget(); }\n' > "$project/low/handles.h"
"$cmake" -S "$project" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DTAVI_WERROR=ON > "$work/build.log" 2>&1 || fail "the scratch project does not configure"
build --target tavi_low tavi_high || fail "the libraries alone should build: no source of low includes handles.h"
if build; then fail "a header of low that includes high/widget.h was built"; fi
if ! grep -q 'high/widget.h' "$work/build.log" || ! grep -q 'header_alone/low/handles.cc' "$work/build.log"; then
  fail "the failure does not name low/handles.h compiled alone and its include high/widget.h"
fi

# Without the include, but leaning on what widget.cc included before it.
printf '#pragma once\ninline Widget Handle() { return Widget(); }\n' > "$project/low/handles.h"
printf 'struct Widget { int size = 0; };\n#include "low/handles.h"\nint Size() { return Handle().size; }\n' \
  > "$project/high/widget.cc"
build --target tavi_high || fail "widget.cc declares Widget before it includes low/handles.h"
if build; then fail "low/handles.h compiled alone although it uses Widget, declared nowhere in it"; fi
grep -q 'header_alone/low/handles.cc' "$work/build.log" || fail "the failure does not name low/handles.h"

# Mended: the header declares what it uses.
printf '#pragma once\nstruct Widget { int size = 0; };\ninline Widget Handle() { return Widget(); }\n' \
  > "$project/low/handles.h"
printf '#include "low/handles.h"\nint Size() { return Handle().size; }\n' > "$project/high/widget.cc"
build || fail "the mended layers do not build"
