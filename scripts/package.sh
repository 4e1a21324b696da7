#!/usr/bin/env bash
# Builds the Debian packages into build-deb/ (quorvel: the programs;
# libquorvel2: the shared library; libquorvel-dev: headers, CMake and
# pkg-config files) and checks each with lintian.
# Usage: scripts/package.sh   (prints the paths of the .debs last)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install.sh dpkg-dev lintian fakeroot
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-deb -j "$(nproc)" >/dev/null
rm -f build-deb/*.deb
(cd build-deb && fakeroot cpack -G DEB >/dev/null)
debs=(build-deb/quorvel_*.deb build-deb/libquorvel2_*.deb build-deb/libquorvel-dev_*.deb)
# The library's cache is refreshed by its trigger; the ldconfig calls that
# CPack writes into postinst and postrm beside it go.
unpacked=$(mktemp -d)
dpkg-deb -R build-deb/libquorvel2_*.deb "$unpacked"
rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
dpkg-deb --root-owner-group -b "$unpacked" build-deb/libquorvel2_*.deb >/dev/null
rm -rf "$unpacked"
lintian --fail-on error,warning "${debs[@]}"
printf '%s\n' "${debs[@]}"
