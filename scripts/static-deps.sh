#!/usr/bin/env bash
# Builds, from Debian's own source packages, the static libraries that
# Debian ships only shared (libzip, libdivsufsort), for the self-applying
# patches' Linux applier, which must run with no library beside it. Into
# build-static/deps; a second run finds its stamps and skips them. It also
# unpacks zstd's source, whose decoder alone the applier's build compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-static/deps
src=$PWD/build-windows/sources # the same unpacked sources as the Windows build's
mkdir -p "$out" "$src"
scripts/windows-deps.sh --fetch-only libzip libdivsufsort libzstd
build() {
    local pkg=$1; shift
    [ -f "$out/.$pkg" ] && return 0
    local dir log=$src/static-$pkg.log
    dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-*" | head -1)
    { cmake -S "$dir" -B "$src/static-$pkg" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
          -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" &&
      cmake --build "$src/static-$pkg" -j "$(nproc)" && cmake --install "$src/static-$pkg"; } >"$log" 2>&1 ||
        { tail -40 "$log" >&2; echo "static-deps: $pkg failed, see $log" >&2; return 1; }
    touch "$out/.$pkg"
    echo "built $pkg (static, for Linux)"
}
build libdivsufsort -DBUILD_DIVSUFSORT64=OFF -DBUILD_EXAMPLES=OFF
build libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
