#!/usr/bin/env bash
# Builds the HDiffPatch peer (hdiffz, hpatchz) from the pinned source tarball
# in ../shared/peers into build/peers/hdiffpatch, once. It is run as a
# program for side-by-side figures only; none of its code is ours.
# Usage: bench/hdiffpatch.sh   (prints the folder holding hdiffz and hpatchz)
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=${HDIFFPATCH_TARBALL:-../shared/peers/hdiffpatch-505eaa5.tar.gz}
out=build/peers/hdiffpatch
if [ ! -x "$out/hdiffz" ] || [ ! -x "$out/hpatchz" ]; then
    rm -rf "$out" && mkdir -p "$out"
    tar xzf "$tarball" -C "$out"
    make -C "$out" -j "$(nproc)" LDEF=0 ZLIB=2 LZMA=0 ZSTD=2 MD5=0 XXH=0 VCD=0 BSD=0 BZIP2=0 >"$out/build.log" 2>&1
fi
echo "$(pwd)/$out"
