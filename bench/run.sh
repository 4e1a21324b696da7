#!/usr/bin/env bash
# Measures quorvel-cli against xdelta3, bsdiff and zstd --patch-from on the
# same inputs, side by side in one run, and prints a Markdown table:
# wall time, peak memory and patch size for each tool and input.
# Usage: bench/run.sh [DATA_DIR]   (inputs are made there; default build/bench-data)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/install.sh xdelta3 bsdiff zstd time

data=${1:-build/bench-data}
[ -f "$data/random-512M.new" ] || python3 bench/make_inputs.py "$data" >/dev/null
cli=$(pwd)/build/cli/quorvel-cli
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Prints "seconds KiB bytes" for one command writing $target.
measure() {
    local target=$1; shift
    /usr/bin/time -f "%e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { echo "failed: $* ($(cat "$out/err"))" >&2; return 1; }
    echo "$(cat "$out/time") $(stat -c %s "$target")"
}

echo "| input | tool | time (s) | peak memory (MiB) | patch (bytes) |"
echo "|---|---|---:|---:|---:|"
for old in "$data"/*.old; do
    name=$(basename "$old" .old)
    new="$data/$name.new"
    row() {
        local tool=$1 target=$2; shift 2
        read -r secs kib bytes < <(measure "$target" "$@")
        printf '| %s | %s | %s | %d | %s |\n' "$name" "$tool" "$secs" $((kib / 1024)) "$bytes"
        rm -f "$target"
    }
    row "quorvel-cli make (1024, 4)" "$out/q.ptc" "$cli" make "$old" "$new" "$out/q.ptc"
    row "quorvel-cli make (32, 4)" "$out/q32.ptc" "$cli" make "$old" "$new" "$out/q32.ptc" --buffer-size 32
    row "xdelta3 -9" "$out/x.vcdiff" xdelta3 -e -9 -f -s "$old" "$new" "$out/x.vcdiff"
    # The slow peers would take many minutes (and bsdiff many GiB) on the largest input.
    if [ "$(stat -c %s "$old")" -le $((100 << 20)) ]; then
        row "zstd -19 --patch-from" "$out/z.zst" zstd -q -19 -f --patch-from="$old" "$new" -o "$out/z.zst"
        row "bsdiff" "$out/b.bsdiff" bsdiff "$old" "$new" "$out/b.bsdiff"
    fi
done
