#!/usr/bin/env bash
# check-install.sh <build-dir>: installs that build into a temporary prefix,
# checks the library's SONAME, then builds and runs two small hosts against
# the installed files twice, through the CMake package (find_package(tavi),
# tavi::tavi) and through pkg-config (tavi.pc): a C host and a C++ host that
# calls every public member of the PCD service (one that libtavi.so does not
# export fails its link); then compiles every installed header in one C++
# host, which must report the package's version. Nothing stays behind.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

quiet cmake --install "$build" --prefix "$prefix"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig"
libdir=$(pkg-config --variable=libdir tavi)
version=$(pkg-config --modversion tavi)
soname=$(readelf -d "$libdir/libtavi.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != "libtavi.so.${version%%.*}" ]; then
  echo "check-install: SONAME '$soname' does not carry the major version of $version" >&2
  exit 1
fi

echo "-- host through the CMake package"
quiet cmake -S tests/install -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/cmake-host"
"$work/cmake-host/tavi_host"
"$work/cmake-host/tavi_pcd_service_host"

echo "-- host through pkg-config"
# shellcheck disable=SC2046  # the flags are meant to split
cc -std=c11 -Wall -Wextra -Werror tests/c/c_header_test.c $(pkg-config --cflags --libs tavi) \
  -Wl,-rpath,"$libdir" -o "$work/pkg-config-host"
"$work/pkg-config-host"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror tests/install/pcd_service_host.cc \
  $(pkg-config --cflags --libs tavi) -Wl,-rpath,"$libdir" -o "$work/pkg-config-pcd-service-host"
"$work/pkg-config-pcd-service-host"

echo "-- every installed header compiles alone in C++ and the library reports the package version"
{
  for header in "$prefix"/include/tavi/*.h; do echo "#include \"tavi/$(basename "$header")\""; done
  echo '#include <cstdio>'
  echo 'int main() { std::puts(TaviLibraryVersion()); }'
} > "$work/all_headers.cc"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror "$work/all_headers.cc" $(pkg-config --cflags --libs tavi) \
  -Wl,-rpath,"$libdir" -o "$work/all-headers-host"
reported=$("$work/all-headers-host")
if [ "$reported" != "$version" ]; then
  echo "check-install: the library reports '$reported', the package says '$version'" >&2
  exit 1
fi
# A clang host with its stricter -Wall (struct/class tags) and the lock
# annotations of the service base classes checked.
if command -v clang++ > /dev/null; then
  # shellcheck disable=SC2046
  clang++ -std=c++20 -Wall -Wextra -Wthread-safety -Werror -fsyntax-only "$work/all_headers.cc" \
    $(pkg-config --cflags tavi)
fi
echo "-- installed library works both ways"
