#!/usr/bin/env bash
# The diff kind's apply beside hpatchz on the real pairs, side by side in one
# run: time and peak memory of three runs each (the new file compared every
# time), for the default and the --best patch; with a second CLI, that one's
# apply of the same patches too (an older build, to see what a change moved).
# Usage: bench/applies.sh CLI HDP_DIR DATA_DIR [OTHER_CLI]
set -euo pipefail
cli=$1 hdp=$2 data=$3 other=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs() { # LABEL COMMAND... : "time peak" of three runs
    local label=$1 line=""
    shift
    for _ in 1 2 3; do
        rm -f "$work/out"
        line="$line $( { /usr/bin/time -f '%e s %M KiB' "$@" >/dev/null; } 2>&1 | tail -n1 ),"
        cmp -s "$work/out" "$new" || line="$line (differs)"
    done
    echo "| $name | $label |${line%,} |"
}
echo "| pair | apply | time, peak memory (three runs) |"
echo "|---|---|---|"
for name in libcrypto-4M python3.11-7M postgres-9M qemu-18M llvm14-15-100M; do
    old=$data/$name.old new=$data/$name.new
    [ -f "$new" ] || continue
    "$cli" make --format diff "$old" "$new" "$work/d.ptc" >/dev/null
    "$cli" make --format diff --best "$old" "$new" "$work/b.ptc" >/dev/null
    "$hdp/hdiffz" -m-6 -SD -c-zstd-21-24 -f "$old" "$new" "$work/p.hdp" >/dev/null
    for kind in d b; do
        runs "quorvel-cli, $kind" "$cli" apply "$old" "$work/$kind.ptc" "$work/out"
        [ -z "$other" ] || runs "other build, $kind" "$other" apply "$old" "$work/$kind.ptc" "$work/out"
    done
    runs "hpatchz" "$hdp/hpatchz" -f "$old" "$work/p.hdp" "$work/out"
done
