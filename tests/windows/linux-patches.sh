#!/usr/bin/env bash
# Makes, with the Linux build's quorvel-cli, the patches the Windows tests
# hold their own to or must refuse: a file pair in each kind and setting, and
# folder patches whose names Windows cannot hold. Usage: linux-patches.sh CLI DIR
set -euo pipefail
cli=$1 dir=$2
python3 - "$dir" <<'PY'
import os, random, sys
d = sys.argv[1]
r = random.Random(7)
old = bytes(r.choice(b"abcdefgh \n") for _ in range(200000))
new = bytearray(old)
for _ in range(20):
    new[r.randrange(len(new))] = r.randrange(256)
new[60000:60000] = bytes(r.choice(b"abcdefgh \n") for _ in range(3000))
del new[100000:105000]
open(d + "/old", "wb").write(old)
open(d + "/new", "wb").write(bytes(new))
# One folder patch per name Windows refuses; each new tree also changes a file that is there.
for case, names in {"case": ["Readme.txt", "README.txt"], "device": ["aux.txt"], "dot": ["name."],
                    "space": ["name "], "colon": ["a:b"]}.items():
    for side in ("v1", "v2"):
        os.makedirs(f"{d}/{case}/{side}", exist_ok=True)
        open(f"{d}/{case}/{side}/kept.txt", "w").write("kept " + side + "\n")
    for n in names:
        open(f"{d}/{case}/v2/{n}", "w").write(n + "\n")
os.makedirs(f"{d}/link/v1", exist_ok=True)
os.makedirs(f"{d}/link/v2", exist_ok=True)
open(f"{d}/link/v1/kept.txt", "w").write("kept v1\n")
open(f"{d}/link/v2/kept.txt", "w").write("kept v2\n")
os.symlink("kept.txt", f"{d}/link/v2/alias")
PY
for kind in "tpf0:--format tpf0" "tpf0-best:--format tpf0 --best" "diff:--format diff" "diff-best:--format diff --best"; do
    "$cli" make ${kind#*:} "$dir/old" "$dir/new" "$dir/${kind%%:*}.ptc" >/dev/null
done
for case in case device dot space colon link; do
    "$cli" make "$dir/$case/v1" "$dir/$case/v2" "$dir/$case.ptc" >/dev/null
done
