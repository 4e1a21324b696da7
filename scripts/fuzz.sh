#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one of them.
# Usage: scripts/fuzz.sh search|reader|best|manifest|diff [SECONDS]   (default 60; 0 runs until stopped)
# The committed seeds in fuzz/corpus/TARGET are copied into build-fuzz/, where
# the corpus grows; crashes are written there too.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh search|reader|best|manifest|diff [SECONDS]}
seconds=${2:-60}
case $target in search|reader|best|manifest|diff) ;; *) echo "unknown fuzz target $target" >&2; exit 2 ;; esac

scripts/install.sh clang libclang-rt-14-dev cmake ninja-build pkg-config libzip-dev libxxhash-dev libdeflate-dev libdivsufsort-dev libsodium-dev libzstd-dev liblzma-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${target}_fuzzer"

corpus=build-fuzz/corpus-$target
mkdir -p "$corpus" build-fuzz/crashes
cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
build-fuzz/fuzz/"${target}"_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/crashes/ -print_final_stats=1 "$corpus"
