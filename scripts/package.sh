#!/usr/bin/env bash
# Builds the Debian package into build-deb/ and checks it with lintian.
# Usage: scripts/package.sh   (prints the path of the .deb last)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install.sh dpkg-dev lintian fakeroot
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-deb -j "$(nproc)" >/dev/null
(cd build-deb && fakeroot cpack -G DEB >/dev/null)
deb=$(ls build-deb/quorvel_*.deb | head -n 1)
lintian --fail-on error "$deb"
echo "$deb"
