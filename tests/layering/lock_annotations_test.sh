#!/usr/bin/env bash
# lock_annotations_test.sh <clang++> <source dir> <analytics layer view>:
# shows that the lock rules the annotations carry are checked by the
# compiler (clang -Wthread-safety -Werror), on copies of the library's own
# files with one lock dropped at a time:
#  - the proxy credentials (analytics/proxy_credentials.cc): each method
#    that touches the entries without its MutexLock fails;
#  - the queue's semaphore guard (analytics/scoped_semaphore_lock.h), whose
#    constructor requires the queue's process mutex: each queue operation
#    that builds the guard without holding that mutex fails.
# The unchanged files compile. Everything happens in a temporary folder.
set -euo pipefail
compiler=$1 source=$2 view=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-annotations-XXXXXX")
trap 'rm -rf "$work"' EXIT

compile() {
  "$compiler" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$view" -I"$source/include" \
    -x c++ "$1" > "$work/compile.log" 2>&1
}
fail() { echo "lock_annotations_test: $*" >&2; cat "$work/compile.log" >&2; exit 1; }

# check <file> <lock line> <the mutex the analysis must name>
check() {
  local file=$source/src/$1 lock=$2 mutex=$3
  compile "$file" || fail "$1 does not compile as it is"
  local lines
  lines=$(grep -nF -- "$lock" "$file" | cut -d: -f1)
  [ -n "$lines" ] || fail "$1 holds no '$lock'"
  for line in $lines; do
    sed "${line}d" "$file" > "$work/dropped.cc"
    if compile "$work/dropped.cc"; then fail "$1 without the lock of line $line compiled"; fi
    grep -q "requires holding mutex '$mutex'" "$work/compile.log" ||
      fail "$1 without the lock of line $line: the failure does not name $mutex"
  done
}

check analytics/proxy_credentials.cc 'MutexLock hold(mutex_);' mutex_
check analytics/database_handler_pending_count.cc 'MutexLock hold(state.mutex);' state.mutex
check analytics/database_handler_operations.cc 'MutexLock hold(state.mutex);' state.mutex
check analytics/database_handler.cc 'MutexLock hold(state.mutex);' state.mutex
