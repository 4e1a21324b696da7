#!/usr/bin/env bash
# Cross-builds the engine's dependencies for 64-bit Windows as static
# libraries, from Debian's own source packages, into build-windows/deps.
# Each one is built once: a second run finds its stamp and skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows/deps
src=$root/build-windows/sources
mkdir -p "$out" "$src"
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64.cmake
host=x86_64-w64-mingw32

# Source packages come from the machine's own archive: a copy of its sources
# entries with Types: deb-src (same Signed-By, or apt refuses them).
if ! apt-get source --print-uris xxhash >/dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $sudo tee /etc/apt/sources.list.d/quorvel-deb-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
    fi
    $sudo apt-get update -qq >/dev/null
fi

# fetch PACKAGE: unpacks its Debian source once; prints the folder.
fetch() {
    local dir
    dir=$(find "$src" -maxdepth 1 -type d -name "$1-*" | head -1)
    if [ -z "$dir" ]; then
        # The newest version first; an older one when a mirror lacks it.
        local v
        for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV); do
            (cd "$src" && apt-get source -qq "$1=$v" >/dev/null 2>&1) && break
        done
        dir=$(find "$src" -maxdepth 1 -type d -name "$1-*" | head -1)
    fi
    echo "$dir"
}

# logged PACKAGE COMMAND...: runs it with its output in a log of the
# package's, shown only when it fails.
logged() {
    local log=$src/$1.log; shift
    "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "windows-deps: failed, see $log" >&2; return 1; }
}

# cmake_dep PACKAGE SUBFOLDER ARGS...: a CMake project, built and installed static.
cmake_dep() {
    local pkg=$1 sub=$2; shift 2
    [ -f "$out/.$pkg" ] && return 0
    local dir; dir=$(fetch "$pkg")
    logged "$pkg" cmake -S "$dir/$sub" -B "$src/build-$pkg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF "$@"
    logged "$pkg" cmake --build "$src/build-$pkg" -j "$jobs"
    logged "$pkg" cmake --install "$src/build-$pkg"
    touch "$out/.$pkg"
    echo "built $pkg"
}

libdeflate_dep() {
    [ -f "$out/.libdeflate" ] && return 0
    local dir; dir=$(fetch libdeflate)
    logged libdeflate make -C "$dir" -j "$jobs" CC=$host-gcc-posix AR=$host-ar libdeflatestatic.lib
    install -D -m 644 "$dir/libdeflatestatic.lib" "$out/lib/libdeflate.a"
    install -D -m 644 "$dir/libdeflate.h" "$out/include/libdeflate.h"
    touch "$out/.libdeflate"
    echo "built libdeflate"
}

libsodium_dep() {
    [ -f "$out/.libsodium" ] && return 0
    local dir; dir=$(fetch libsodium)
    (cd "$dir" && { [ -x configure ] || logged libsodium autoreconf -fi; } &&
        logged libsodium ./configure -q --host=$host --prefix="$out" --disable-shared --enable-static \
            CC=$host-gcc-posix &&
        logged libsodium make -j "$jobs" && logged libsodium make install)
    touch "$out/.libsodium"
    echo "built libsodium"
}

# --fetch-only PACKAGE...: unpacks those sources and ends (for scripts/static-deps.sh).
if [ "${1:-}" = "--fetch-only" ]; then
    shift
    for pkg in "$@"; do
        [ -n "$(fetch $pkg)" ] || { echo "cannot fetch the source of $pkg" >&2; exit 1; }
    done
    exit 0
fi

# Unpacked one after another (apt-get source is not made to run side by side),
# then built side by side.
for pkg in xxhash libdeflate libdivsufsort libzstd xz-utils cli11 googletest libsodium libzip; do
    [ -n "$(fetch $pkg)" ] || { echo "cannot fetch the source of $pkg" >&2; exit 1; }
done
cmake_dep xxhash cmake_unofficial -DXXHASH_BUILD_XXHSUM=OFF &
libdeflate_dep &
cmake_dep libdivsufsort . -DBUILD_DIVSUFSORT64=OFF -DBUILD_EXAMPLES=OFF &
cmake_dep libzstd build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF &
cmake_dep xz-utils . &
cmake_dep cli11 . -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF &
cmake_dep googletest . -Dgtest_disable_pthreads=OFF &
libsodium_dep &
failed=0
for job in $(jobs -p); do
    wait "$job" || failed=1
done
[ "$failed" -eq 0 ] || exit 1
# libzip needs zlib found static, and the others done.
cmake_dep libzip . -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# The licences of what the programs hold, for the zip and the installer.
mkdir -p "$out/licenses"
for pkg in xxhash libdeflate libdivsufsort libzstd xz-utils libsodium libzip; do
    cp "$(fetch $pkg)/debian/copyright" "$out/licenses/$pkg.txt"
done
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$out/licenses/zlib.txt"

# pkg-config files where a dependency writes none, or names the wrong prefix.
pc=$out/lib/pkgconfig
mkdir -p "$pc"
printf 'prefix=%s\nName: libdeflate\nDescription: deflate\nVersion: 1.14\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' "$out" >"$pc/libdeflate.pc"
printf 'prefix=%s\nName: liblzma\nDescription: xz\nVersion: 5.4.1\nLibs: -L${prefix}/lib -llzma\nCflags: -I${prefix}/include -DLZMA_API_STATIC\n' "$out" >"$pc/liblzma.pc"
sed -i "s|^prefix=.*|prefix=$out|" "$pc"/*.pc
