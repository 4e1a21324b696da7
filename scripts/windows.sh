#!/usr/bin/env bash
# Installs what the Windows build lacks, cross-builds the dependencies (once)
# and the engine's Windows test program into build-windows/, and makes the
# Wine prefix the tests run in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev dpkg-dev autoconf automake libtool \
    xvfb xdotool xclip nsis
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
mkdir -p build-windows
# The prefix is made while the dependencies build.
[ -d "$WINEPREFIX" ] || { /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; /usr/lib/wine/wineserver -w; } &
scripts/windows-deps.sh
PKG_CONFIG_LIBDIR=$PWD/build-windows/deps/lib/pkgconfig cmake -S . -B build-windows/engine -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >/dev/null
cmake --build build-windows/engine -j "$(nproc)"
wait
