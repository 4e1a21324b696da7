#!/usr/bin/env bash
# Makes every kind of archive of the bench's pairs and trees with one build's
# command line and prints their SHA-256 sums (member times zeroed, see
# zipsum.py), so that two builds (before and
# after a change that should not change any byte) can be compared with diff.
# Usage: bench/identical.sh CLI DATA_DIR OUT_DIR > sums
set -euo pipefail
cli=$1 data=$2 out=$3
mkdir -p "$out"
for old in "$data"/*.old; do
    name=$(basename "$old" .old) new=${old%.old}.new
    "$cli" make "$old" "$new" "$out/$name.ptc" >/dev/null
    "$cli" make --format diff "$old" "$new" "$out/$name.qdf.ptc" >/dev/null
    # --best of the largest pair takes minutes; the smaller ones show the walk.
    [ "$(stat -c %s "$old")" -lt 50000000 ] && "$cli" make --best "$old" "$new" "$out/$name.best.ptc" >/dev/null
    "$cli" compress "$new" "$out/$name.zip" >/dev/null
done
for tree in "$data"/trees/*/; do
    name=$(basename "$tree")
    [ "$name" = firefox-esr ] && continue # minutes per kind; the three others cover folders
    "$cli" make "$tree/old" "$tree/new" "$out/$name.ptc" >/dev/null
    "$cli" make --format diff "$tree/old" "$tree/new" "$out/$name.qdf.ptc" >/dev/null
done
python3 "$(dirname "$0")/zipsum.py" "$out"/*
