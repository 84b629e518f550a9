#!/usr/bin/env bash
# check_includes_test.sh <check-includes.sh>: runs the include check on a
# scratch folder holding one line at a time: each include that climbs out of
# its folder or is absolute must be refused and named with its file and line,
# each include a layer may write must pass.
set -euo pipefail
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-includes-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/foundation"

refused=(
  '#include "../analytics/queue_result.h"'
  '#include "foundation/../analytics/queue_result.h"'
  '#include <foundation/../analytics/queue_result.h>'
  '  #  include   "../analytics/queue_result.h"'
  '#include".."'
  '#include "/work/src/analytics/queue_result.h"'
)
accepted=(
  '#include "foundation/files.h"'
  '#include "files.h"'
  '#include <openssl/evp.h>'
  '#include "foundation/..files.h"'
  '// #include "../analytics/queue_result.h" (a comment)'
)
status=0
for line in "${refused[@]}"; do
  for name in x.h x.cc; do
    rm -f "$work/src/foundation/"*
    printf '#pragma once\n%s\n' "$line" > "$work/src/foundation/$name"
    if "$check" "$work/src" > "$work/out" 2>&1; then
      echo "check_includes_test: $name was not refused: $line" >&2; status=1
    elif ! grep -qF "foundation/$name:2:" "$work/out"; then
      echo "check_includes_test: the refusal does not name $name, line 2: $line" >&2
      cat "$work/out" >&2; status=1
    fi
  done
done
for line in "${accepted[@]}"; do
  rm -f "$work/src/foundation/"*
  printf '#pragma once\n%s\n' "$line" > "$work/src/foundation/x.h"
  if ! "$check" "$work/src" > "$work/out" 2>&1; then
    echo "check_includes_test: refused: $line" >&2; cat "$work/out" >&2; status=1
  fi
done
if "$check" "$work/missing" > /dev/null 2>&1; then
  echo "check_includes_test: a folder that is not there passed" >&2; status=1
fi
exit "$status"
