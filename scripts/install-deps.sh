#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
set -euo pipefail
packages=(g++ clang cmake ninja-build pkg-config libsqlite3-dev libtinyxml-dev libjsoncpp-dev
          libssl-dev libcurl4-openssl-dev libsystemd-dev libgtest-dev libgmock-dev libbenchmark-dev
          libspdlog-dev clang libclang-rt-dev python3 libxml2-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
