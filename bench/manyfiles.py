#!/usr/bin/env python3
"""Many small files side by side in one run: 100,000 files of 100 to 3,000
bytes in 1,000 folders (made deterministically), the new tree with 5 %
edited, 1 % removed and 1,000 added. quorvel-cli make against rsync
--write-batch; apply into a new folder against cp -a and tar x of the new
tree; apply in place against rsync --read-batch. Each timed three times on
fresh copies, the best kept; ours is checked against the new tree.

Usage: bench/manyfiles.py CLI [FILES]   (default 100000)
"""
import os, random, shutil, subprocess, sys, tempfile, time

def best(cmd, before=None, cwd=None, rounds=3):
    """The best of `rounds` wall-clock seconds; `before` prepares each round."""
    times = []
    for _ in range(rounds):
        if before:
            before()
        subprocess.run(["sync"], check=True)
        start = time.monotonic()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       shell=isinstance(cmd, str))
        times.append(time.monotonic() - start)
    return min(times)

def make_trees(work, count):
    r = random.Random(5)
    for i in range(count):
        d = f"{work}/old/d{i // 100:04d}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/f{i:06d}", "wb") as f:
            f.write(r.randbytes(r.randint(100, 3000)))
    subprocess.run(["cp", "-a", f"{work}/old", f"{work}/new"], check=True)
    r = random.Random(6)
    for i in r.sample(range(count), count // 20):
        p = f"{work}/new/d{i // 100:04d}/f{i:06d}"
        b = bytearray(open(p, "rb").read())
        b[len(b) // 2:len(b) // 2] = b"edit"
        open(p, "wb").write(b)
    for i in r.sample(range(count), count // 100):
        p = f"{work}/new/d{i // 100:04d}/f{i:06d}"
        if os.path.exists(p):
            os.remove(p)
    for i in range(1000):
        with open(f"{work}/new/d{i % (count // 100):04d}/added{i}", "wb") as f:
            f.write(r.randbytes(1500))

def main(cli, count):
    work = tempfile.mkdtemp(prefix="quorvel-many-")
    try:
        make_trees(work, count)
        w = lambda *p: os.path.join(work, *p)
        def fresh(name):
            return lambda: (shutil.rmtree(w(name), ignore_errors=True),
                            subprocess.run(["cp", "-a", w("old"), w(name)], check=True))
        def gone(name):
            return lambda: shutil.rmtree(w(name), ignore_errors=True)
        rows = []
        rows.append(("quorvel make", best([cli, "make", w("old"), w("new"), w("p.ptc")])))
        rows.append(("rsync --write-batch", best(["rsync", "-a", "--delete", f"--write-batch={w('batch')}",
                                                  w("new") + "/", w("d1") + "/"], fresh("d1"))))
        rows.append(("quorvel apply into a new folder", best([cli, "apply", w("old"), w("p.ptc"), w("out")],
                                                            gone("out"))))
        rows.append(("cp -a of the new tree", best(["cp", "-a", w("new"), w("cp")], gone("cp"))))
        subprocess.run(["tar", "-C", w("new"), "-cf", w("new.tar"), "."], check=True)
        rows.append(("tar x of the new tree", best(f"mkdir {w('tx')} && tar -C {w('tx')} -xf {w('new.tar')}",
                                                   gone("tx"))))
        rows.append(("quorvel apply in place", best([cli, "apply", w("t"), w("p.ptc"), w("t")], fresh("t"))))
        rows.append(("rsync --read-batch", best(["rsync", "-a", "--delete", f"--read-batch={w('batch')}",
                                                 w("d2") + "/"], fresh("d2"))))
        if subprocess.run(["diff", "-r", w("t"), w("new")], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit("the in-place apply did not give the new tree")
        figures = dict(rows)
        print(f"{count} files, {os.path.getsize(w('p.ptc'))} bytes of patch, "
              f"{os.path.getsize(w('batch'))} bytes of rsync batch")
        print()
        print("| tool | time (s, best of 3) |")
        print("|---|---:|")
        for name, secs in rows:
            print(f"| {name} | {secs:.2f} |")
        print()
        print(f"- apply into a new folder: {figures['quorvel apply into a new folder'] / figures['cp -a of the new tree']:.2f}"
              " times cp -a (target at most 3)")
        print(f"- apply in place: {figures['quorvel apply in place'] / figures['rsync --read-batch']:.2f}"
              " times rsync --read-batch (target at most 3)")
        print(f"- make: {figures['quorvel make'] / figures['rsync --write-batch']:.2f} times rsync --write-batch")
    finally:
        subprocess.run(["chmod", "-R", "u+w", work])
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 100000)
