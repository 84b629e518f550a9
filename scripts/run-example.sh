#!/usr/bin/env bash
# Installs what is missing, builds the library, starts a small ingest server
# on 127.0.0.1 and runs the example host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
scripts/build.sh build/example -DTAVI_BUILD_TESTS=OFF

work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-ingest-XXXXXX")
python3 scripts/ingest_server.py --port-file "$work/port" --received "$work/received.txt" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  kill -0 "$server" 2>/dev/null || { echo "the ingest server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/port" ] || { echo "the ingest server did not start" >&2; exit 1; }

build/example/examples/example_host --ingest-url "http://127.0.0.1:$(cat "$work/port")" \
  --received "$work/received.txt" "$@"
