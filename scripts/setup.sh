#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, then builds into build/.
# With --sanitize it also builds build-sanitize/ under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install.sh g++ cmake ninja-build pkg-config zlib1g-dev libzip-dev libxxhash-dev libdeflate-dev libdivsufsort-dev libsodium-dev libzstd-dev liblzma-dev zstd libcli11-dev libgtest-dev qt6-base-dev help2man desktop-file-utils appstream man-db unzip python3 minisign parallel xvfb xdotool

# The self-applying patches' applier is static: the two libraries Debian ships shared only, from their sources.
scripts/install.sh dpkg-dev
scripts/static-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
if [ "${1:-}" = "--sanitize" ]; then
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON >/dev/null
    cmake --build build-sanitize -j "$jobs"
fi
