#!/usr/bin/env bash
# The benchmark: installs the peers, builds, prepares the inputs (synthetic
# pairs made deterministically, real pairs and folder pairs fetched from
# Debian's archive) and prints Markdown tables with every tool side by side
# in one run: the file pairs, then the folder pairs, many small files, then the diff kind
# beside bsdiff and HDiffPatch (built from ../shared/peers by bench/hdiffpatch.sh).
# Usage: bench/run.sh [DATA_DIR]   (default build/bench-data; about 2.5 GiB)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install.sh xdelta3 bsdiff zstd time python3 unzip rsync parallel tar

data=${1:-build/bench-data}
[ -f "$data/zeros-64M.new" ] || python3 bench/make_inputs.py "$data" >/dev/null
bench/fetch_real.sh "$data"
bench/fetch_trees.sh "$data"
python3 bench/bench.py "$(pwd)/build/cli/quorvel-cli" "$data"
echo
python3 bench/folders.py "$(pwd)/build/cli/quorvel-cli" "$data"
echo
python3 bench/manyfiles.py "$(pwd)/build/cli/quorvel-cli"
echo
hdp=$(bench/hdiffpatch.sh)
python3 bench/kinds.py "$(pwd)/build/cli/quorvel-cli" "$hdp" "$data"
echo
bench/applies.sh "$(pwd)/build/cli/quorvel-cli" "$hdp" "$data"
