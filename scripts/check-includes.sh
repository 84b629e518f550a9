#!/usr/bin/env bash
# check-includes.sh [folder...]: refuses every #include whose path climbs
# out of a folder ("../analytics/x.h", "foundation/../analytics/x.h") or is
# absolute, in the C and C++ files under the folders (default: src/). Such a
# path is resolved next to the including file or through a linked source
# folder, past the layer views of cmake/TaviLayers.cmake, so an include that
# points up would compile; a layer names what it includes "<layer>/<file>".
set -euo pipefail
if [ "$#" -eq 0 ]; then set -- "$(dirname "$0")/../src"; fi
# grep: 0 found, 1 none, 2 an unreadable folder (which fails the check too).
status=0
found=$(grep -rnE --include='*.h' --include='*.cc' --include='*.c' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](/|([^">]*/)?\.\.[/">])' "$@") || status=$?
if [ "$status" -gt 1 ]; then exit "$status"; fi
if [ -n "$found" ]; then
  echo "check-includes: an include that climbs out of its folder or is absolute;" \
    "name it \"<layer>/<file>\":" >&2
  echo "$found" >&2
  exit 1
fi
