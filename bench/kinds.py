#!/usr/bin/env python3
"""The diff kind beside the binary diff tools, side by side in one run: each
file pair made by every tool (size, time, peak memory), applied by ours and
by hpatchz; each folder pair made as a folder patch, by hdiffz's folder mode
and by zstd over tar files of the two trees. Prints Markdown tables.

Usage: bench/kinds.py CLI HDIFFPATCH_DIR DATA_DIR [PAIRS]   (PAIRS: a regular expression)
"""
import glob, os, re, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import measure  # (seconds, peak MiB, stderr), or None when stopped

PEER_LIMIT = 600             # seconds; a peer is stopped there
BSDIFF_LIMIT = 100 << 20     # bsdiff is left out above this old size (minutes, GiBs)

def cell(result, path=None):
    if result is None:
        return "stopped"
    size = f"{os.path.getsize(path):,} B, " if path else ""
    return f"{size}{result[0]:.2f} s, {result[1]:.0f} MiB"

def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0

def files(cli, hdp, data, only, work):
    out = lambda f: os.path.join(work, f)
    print("| pair | `make --format diff` | `--format diff --best` | our apply (of --best) | `make --best` (TPF0) "
          "| `bsdiff` | `hdiffz -m-6 -SD -c-zstd-21-24` | `hpatchz` | `zstd -3 --long=31 --patch-from` | `xdelta3 -9` |")
    print("|---|---|---|---|---|---|---|---|---|---|", flush=True)
    # The real pairs, and the large ones of bench/make_large.py when they were made.
    names = sorted(p for p in glob.glob(os.path.join(data, "*.old")) if not re.search(r"(edits|unrelated|runs|periodic|zeros)", p))
    for old in names:
        name = os.path.basename(old)[:-4]
        if only and not re.search(only, name):
            continue
        new = old[:-4] + ".new"
        d = measure([cli, "make", old, new, out("d.ptc"), "--format", "diff"])
        b = measure([cli, "make", old, new, out("b.ptc"), "--format", "diff", "--best"])
        a = measure([cli, "apply", old, out("b.ptc"), out("b.out")])
        ok = same(out("b.out"), new)
        large = max(os.path.getsize(old), os.path.getsize(new)) > (2 << 30) - 1
        # Past 2 GiB: no single-file stream, HDiffPatch's streaming mode, xdelta3 with a source window of 2 GiB.
        t = None if large else measure([cli, "make", old, new, out("t.ptc"), "--best"])
        bs = (measure(["bsdiff", old, new, out("p.bsdiff")], PEER_LIMIT)
              if os.path.getsize(old) <= BSDIFF_LIMIT else None)
        mode = ["-s-64"] if large else ["-m-6"]
        h = measure([os.path.join(hdp, "hdiffz")] + mode + ["-SD", "-c-zstd-21-24", "-f", old, new, out("p.hdz")],
                    PEER_LIMIT * (4 if large else 1))
        hp = measure([os.path.join(hdp, "hpatchz"), "-f", old, out("p.hdz"), out("h.out")]) if h else None
        # zstd's --patch-from stops at 2 GiB.
        z = None if large else measure(["zstd", "-q", "-3", "--long=31", "-f", f"--patch-from={old}", new, "-o",
                                        out("p.zst")])
        x = measure(["xdelta3", "-9"] + (["-B", str(2 << 30)] if large else []) + ["-e", "-f", "-s", old, new,
                                                                                 out("p.vcdiff")])
        print(f"| {name} | {cell(d, out('d.ptc'))} | {cell(b, out('b.ptc'))} | {cell(a)}{'' if ok else ' WRONG'} "
              f"| {cell(t, out('t.ptc')) if t else 'past 2 GiB'} | {cell(bs, out('p.bsdiff')) if bs else 'left out'} "
              f"| {cell(h, out('p.hdz') if h else None)} | {cell(hp)} | {cell(z, out('p.zst')) if z else 'past 2 GiB'} "
              f"| {cell(x, out('p.vcdiff'))} |", flush=True)

def folders(cli, hdp, data, only, work):
    out = lambda f: os.path.join(work, f)
    trees = sorted(glob.glob(os.path.join(data, "trees", "*", "old")))
    if not trees:
        return
    print("\n| tree | `make` | `make --best` | `make --format tpf0` | our apply (of --best) | `hdiffz` of the folders "
          "| `zstd -3 --long=31 --patch-from` of tar files |")
    print("|---|---|---|---|---|---|---|", flush=True)
    for old in trees:
        tree = os.path.basename(os.path.dirname(old))
        if only and not re.search(only, tree):
            continue
        new = os.path.join(os.path.dirname(old), "new")
        subprocess.run(["rm", "-rf", out("tree.out")], check=True)
        # A tree holding a file past 2 GiB: HDiffPatch's streaming mode, as for such a file alone, and no single-file streams.
        large = any(os.path.getsize(os.path.join(r, f)) > (2 << 30) - 1 for r, _, fs in os.walk(new) for f in fs)
        m = measure([cli, "make", old, new, out("m.ptc")])
        b = measure([cli, "make", old, new, out("b.ptc"), "--best"])
        t = None if large else measure([cli, "make", old, new, out("t.ptc"), "--format", "tpf0"])
        a = measure([cli, "apply", old, out("b.ptc"), out("tree.out")])
        h = measure([os.path.join(hdp, "hdiffz"), "-s-64" if large else "-m-6", "-SD", "-c-zstd-21-24", "-f", old, new,
                     out("f.hdz")], PEER_LIMIT * (4 if large else 1))
        if not large:
            subprocess.run(f"tar cf '{out('o.tar')}' -C '{old}' . && tar cf '{out('n.tar')}' -C '{new}' .", shell=True,
                           check=True)
        z = None if large else measure(["zstd", "-q", "-3", "--long=31", "-f", f"--patch-from={out('o.tar')}",
                                        out("n.tar"), "-o", out("f.zst")])
        print(f"| {tree} | {cell(m, out('m.ptc'))} | {cell(b, out('b.ptc'))} "
              f"| {cell(t, out('t.ptc')) if t else 'past 2 GiB'} | {cell(a)} "
              f"| {cell(h, out('f.hdz') if h else None)} | {cell(z, out('f.zst')) if z else 'past 2 GiB'} |", flush=True)

if __name__ == "__main__":
    cli, hdp, data = sys.argv[1:4]
    only = sys.argv[4] if len(sys.argv) > 4 else None
    with tempfile.TemporaryDirectory(prefix="quorvel-kinds-") as work:
        files(cli, hdp, data, only, work)
        folders(cli, hdp, data, only, work)
