#!/usr/bin/env python3
"""Folder pairs side by side in one run: quorvel-cli make (default and
--best), plan + GNU parallel + join, and apply in place, against what users
do instead: xdelta3 -9 and zstd -3 --patch-from over tar files of the two
trees, rsync --write-batch and --read-batch. Prints one Markdown table and
the targets checked against the figures.

Usage: bench/folders.py CLI DATA_DIR [PAIRS]   (pairs are DATA_DIR/trees/NAME/{old,new})
"""
import glob, os, re, shutil, subprocess, sys, tempfile, time

def run(cmd, cwd=None, shell=False):
    """(seconds, peak MiB) of one command, which must succeed."""
    with tempfile.NamedTemporaryFile() as t:
        full = ["/usr/bin/time", "-f", "%e %M", "-o", t.name] + (["sh", "-c", cmd] if shell else cmd)
        p = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.exit(f"failed: {cmd}\n{p.stderr}")
        secs, kib = open(t.name).read().split()[-2:]
        return float(secs), int(kib) / 1024

def tree_size(root):
    files = total = 0
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files += 1
                total += os.path.getsize(p)
    return files, total

def fresh_copy(src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    subprocess.run(["cp", "-a", src, dst], check=True)
    subprocess.run(["sync"], check=True)

def main(cli, data, only=None):
    work = tempfile.mkdtemp(prefix="quorvel-folders-")
    cores = os.cpu_count()
    print("| pair | files (new) | old (MiB) | new (MiB) | tool | time (s) | peak memory (MiB) | patch (bytes) | note |")
    print("|---|---:|---:|---:|---|---:|---:|---:|---|", flush=True)
    mib = lambda n: f"{n / (1 << 20):.1f}"
    targets = []
    for tree in sorted(glob.glob(os.path.join(data, "trees", "*"))):
        name = os.path.basename(tree)
        if only and not re.search(only, name):
            continue
        old, new = os.path.join(tree, "old"), os.path.join(tree, "new")
        _, osz = tree_size(old)
        nfiles, nsz = tree_size(new)
        w = lambda f: os.path.join(work, f)

        def show(tool, secs, peak, size, note=""):
            print(f"| {name} | {nfiles} | {mib(osz)} | {mib(nsz)} | {tool} | {secs:.2f} | {peak:.0f} | "
                  f"{'' if size is None else size} | {note} |", flush=True)

        ours = {}
        for label, extra in (("default", []), ("best", ["--best"])):
            secs, peak = run([cli, "make"] + extra + [old, new, w(f"{name}-{label}.ptc")])
            ours[label] = (secs, peak, os.path.getsize(w(f"{name}-{label}.ptc")))
            show(f"quorvel make{' --best' if extra else ''}", *ours[label])

        # plan, the jobs on every core with GNU parallel, join: the same archive as make.
        plan = w(f"{name}-plan")
        t0 = time.time()
        run([cli, "plan", old, new, plan])
        run(f"parallel -j{cores} < '{plan}/jobs.txt'", shell=True)
        run([cli, "join", plan, w(f"{name}-joined.ptc")])
        joined = time.time() - t0
        same = open(w(f"{name}-joined.ptc"), "rb").read() == open(w(f"{name}-default.ptc"), "rb").read()
        show(f"plan + parallel -j{cores} + join", joined, 0, os.path.getsize(w(f"{name}-joined.ptc")),
             "byte-identical to make" if same else "DIFFERS from make")

        # What users do instead: tar both trees, then a single-file tool.
        tar = lambda root, out: ["tar", "--sort=name", "--format=gnu", "-cf", out, "-C", root, "."]
        t_old, _ = run(tar(old, w("old.tar")))
        t_new, _ = run(tar(new, w("new.tar")))
        xs, xp = run(["xdelta3", "-9", "-e", "-f", "-s", w("old.tar"), w("new.tar"), w("x.vcdiff")])
        xsize = os.path.getsize(w("x.vcdiff"))
        show("tar + xdelta3 -9", t_old + t_new + xs, xp, xsize)
        zs, zp = run(["zstd", "-3", "-q", "-f", f"--patch-from={w('old.tar')}", w("new.tar"), "-o", w("z.zst")])
        show("tar + zstd -3 --patch-from", t_old + t_new + zs, zp, os.path.getsize(w("z.zst")))

        fresh_copy(old, w("dest"))
        rs, rp = run(["rsync", "-a", "--delete", "--no-whole-file", f"--write-batch={w('batch')}", new + "/",
                      w("dest") + "/"])
        rsize = os.path.getsize(w("batch"))
        show("rsync --write-batch", rs, rp, rsize)

        # The applies are short: each the best of three, alternating, on a fresh copy of the old tree.
        theirs, mine = [], []
        for _ in range(3):
            fresh_copy(old, w("dest"))
            theirs.append(run(["rsync", "-a", "--delete", f"--read-batch={w('batch')}", w("dest") + "/"]))
            fresh_copy(old, w("dest"))
            mine.append(run([cli, "apply", w("dest"), w(f"{name}-default.ptc"), w("dest")]))
        (ra, rap), (qa, qap) = min(theirs), min(mine)
        show("rsync --read-batch (apply, best of 3)", ra, rap, None)
        show("quorvel apply in place (best of 3)", qa, qap, None)
        ok = subprocess.run(["diff", "-r", "--no-dereference", new, w("dest")], stdout=subprocess.DEVNULL).returncode == 0
        if not ok:
            print(f"| {name} | | | | quorvel apply | | | | the applied tree DIFFERS from the new one |")

        # A re-run after a small change: the cache gives every part but the changed one.
        cache = w(f"{name}-cache")
        run([cli, "plan", "--cache", cache, old, new, w(f"{name}-c1")])
        run(f"parallel -j{cores} < '{w(name + '-c1')}/jobs.txt'", shell=True)
        edited = w(f"{name}-edited")
        fresh_copy(new, edited)
        largest = max((os.path.join(d, n) for d, _, ns in os.walk(edited) for n in ns
                       if os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n))),
                      key=os.path.getsize)
        with open(largest, "ab") as f:
            f.write(b"a small change")
        run([cli, "plan", "--cache", cache, old, edited, w(f"{name}-c2")])
        parts = len(os.listdir(os.path.join(w(f"{name}-c2"), "parts")))
        left = sum(1 for _ in open(os.path.join(w(f"{name}-c2"), "jobs.txt")))
        targets.append(f"{name}: with --cache, a second plan after one file changed leaves {left} of "
                       f"{parts + left} jobs to run")

        best_secs, _, best_size = ours["best"]
        def_secs, def_peak, _ = ours["default"]
        targets.append(f"{name}: make --best {best_size / xsize:.2f} times tar + xdelta3 -9 (target at most 1.25); "
                       f"rsync --write-batch {rsize / best_size:.1f} times make --best (target at least 3)")
        targets.append(f"{name}: make {def_secs / (t_old + t_new + zs):.2f} times tar + zstd -3 --patch-from "
                       f"(target at most 2); apply {qa / ra:.2f} times rsync --read-batch (target at most 2); "
                       f"plan + parallel + join {joined / def_secs:.2f} times make (target at most 1.2)")
        for f in ("old.tar", "new.tar", "x.vcdiff", "z.zst", "batch", "batch.sh"):
            if os.path.exists(w(f)):
                os.remove(w(f))
        for d in ("dest", f"{name}-edited", f"{name}-plan", f"{name}-c1", f"{name}-c2", cache):
            shutil.rmtree(w(d), ignore_errors=True)
    print()
    for t in targets:
        print("- " + t)
    shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
