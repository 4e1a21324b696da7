#!/usr/bin/env python3
"""Runs every tool on every pair in DATA_DIR side by side and prints one
Markdown table (time, peak memory, patch size, our time over theirs), the
machine it ran on, and the targets checked against the figures.

Usage: bench/bench.py CLI DATA_DIR [PAIRS]   (PAIRS: a regular expression picking pairs by name)
"""
import glob, os, platform, re, subprocess, sys, tempfile, time

REFERENCE_LIMIT = 60   # seconds; the reference search is stopped there
SMALL_LIMIT = 60       # seconds; a run at the smallest buffer size is stopped there
PEER_LIMIT = 300       # seconds; a peer is stopped there
SYNTHETIC = ("edits", "unrelated", "runs", "periodic", "zeros")  # pairs of make_inputs.py; the others are real
SLOW_PEER_LIMIT = 100 << 20  # zstd -19 and bsdiff are left out above this old size

def measure(cmd, limit=None):
    """(seconds, peak MiB, stderr) of one command, or None when stopped at `limit`."""
    with tempfile.NamedTemporaryFile() as t:
        full = ["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd
        if limit:
            full = ["timeout", str(limit)] + full
        p = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if limit and p.returncode == 124:
            return None
        if p.returncode != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{p.stderr}")
        secs, kib = open(t.name).read().split()[-2:]
        return float(secs), int(kib) / 1024, p.stderr

def machine():
    cpu = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(open("/proc/meminfo").readline().split()[1]) // (1 << 20)
    return f"{cpu}, {os.cpu_count()} cores, {mem} GiB, Linux {platform.release()}, {time.strftime('%Y-%m-%d')}"

def main(cli, data, only=None):
    work = tempfile.mkdtemp(prefix="quorvel-bench-")
    print(f"Machine: {machine()}\n")
    print("| pair | old (MiB) | new (MiB) | tool | time (s) | peak memory (MiB) | patch (bytes) | our time / this | note |")
    print("|---|---:|---:|---|---:|---:|---:|---:|---|", flush=True)
    mib = lambda n: f"{n / (1 << 20):.1f}"

    def show(name, osz, nsz, tool, secs, peak, size, ratio, note):
        print(f"| {name} | {mib(osz)} | {mib(nsz)} | {tool} | {'' if secs is None else f'{secs:.2f}'} | "
              f"{'' if peak is None else f'{peak:.0f}'} | {'' if size is None else size} | "
              f"{'' if ratio is None else f'{ratio:.3g}'} | {note} |", flush=True)
    names = sorted(glob.glob(os.path.join(data, "*.old")), key=lambda p: (not os.path.basename(p).startswith(SYNTHETIC), p))
    if only:
        names = [p for p in names if re.search(only, os.path.basename(p))]
    figures = {}
    for old in names:
        name = os.path.basename(old)[:-4]
        new = old[:-4] + ".new"
        osz, nsz = os.path.getsize(old), os.path.getsize(new)
        out = lambda f: os.path.join(work, f)
        f = figures[name] = {"old": osz, "new": nsz}

        def row(tool, result, patch=None, ours=None, note=""):
            if result is None:
                show(name, osz, nsz, tool, None, None, None, None, note)
                return
            secs, peak = result[0], result[1]
            size = os.path.getsize(patch) if patch else None
            ratio = ours / secs if ours is not None and secs > 0 else None
            show(name, osz, nsz, tool, secs, peak, size, ratio, note)

        q = measure([cli, "make", old, new, out("q.ptc"), "--timings"])
        stream = float(re.search(r"stream ([0-9.]+) s", q[2]).group(1))
        f.update(make=q[0], make_peak=q[1], stream=stream)
        row("quorvel-cli make", q, out("q.ptc"), q[0])
        row("  of which the stream", (stream, q[1]), None, None, "before packing")
        # The member against zlib's level 9 of the same stream (gzip -9 less its 18 bytes of frame).
        subprocess.run(f"unzip -p '{out('q.ptc')}' > '{out('stream')}'", shell=True, check=True)
        g = measure(["sh", "-c", f"gzip -9 -c '{out('stream')}' > '{out('stream.gz')}'"])
        info = subprocess.run(["unzip", "-v", out("q.ptc")], capture_output=True, text=True).stdout
        member = int(re.search(r"^\s*\d+\s+Defl:N\s+(\d+)", info, re.M).group(1))
        zlib9 = os.path.getsize(out("stream.gz")) - 18
        f.update(member=member, zlib9=zlib9)
        row("  zlib -9 of the same stream", g, None, None,
            f"member {member} bytes, zlib -9 {zlib9}: {'no larger' if member <= zlib9 else 'LARGER'}")
        for speed in (4, 1):
            s = measure([cli, "make", old, new, out("s.ptc"), "--buffer-size", "32", "--scan-speed", str(speed)],
                        SMALL_LIMIT)
            f[f"small{speed}"] = s[0] if s else None
            row(f"make --buffer-size 32 --scan-speed {speed}", s, out("s.ptc") if s else None, q[0],
                "" if s else f"stopped after {SMALL_LIMIT} s")
        ref = measure([cli, "make", old, new, out("r.ptc"), "--reference-search", "--timings"], REFERENCE_LIMIT)
        if ref is None:
            f["reference"] = None
            row("reference search", None, note=f"stopped after {REFERENCE_LIMIT} s")
        else:
            f["reference"] = ref[0]
            f["reference_stream"] = float(re.search(r"stream ([0-9.]+) s", ref[2]).group(1))
            member = lambda p: subprocess.run(["unzip", "-p", p], capture_output=True).stdout
            same = member(out("q.ptc")) == member(out("r.ptc"))
            row("reference search", ref, out("r.ptc"), q[0], "same stream" if same else "STREAM DIFFERS")
            row("  of which the stream", (f["reference_stream"], ref[1]), None, None,
                f"ours {f['reference_stream'] / stream:.0f} times faster")
        x = measure(["xdelta3", "-9", "-e", "-f", "-s", old, new, out("x.vcdiff")])
        f["xdelta3"], f["xdelta3_peak"] = x[0], x[1]
        row("xdelta3 -9 -e -s", x, out("x.vcdiff"), q[0])
        best = measure([cli, "make", "--best", old, new, out("b.ptc")])
        f.update(best=best[0], best_peak=best[1], best_size=os.path.getsize(out("b.ptc")),
                 xdelta3_size=os.path.getsize(out("x.vcdiff")), make_size=os.path.getsize(out("q.ptc")))
        row("quorvel-cli make --best", best, out("b.ptc"), best[0],
            f"{f['make_size'] / f['best_size']:.2f}x smaller than make, {f['best_size'] / f['xdelta3_size']:.2f}x "
            f"xdelta3's patch, time {best[0] / x[0]:.2f}x xdelta3's")
        z = measure(["zstd", "-q", "-3", "-f", f"--patch-from={old}", new, "-o", out("z.zst")])
        f["zstd3"], f["zstd3_peak"] = z[0], z[1]
        row("zstd -3 --patch-from", z, out("z.zst"), q[0])
        peers_peak = [x[1], z[1]]
        if osz <= SLOW_PEER_LIMIT:
            z19 = measure(["zstd", "-q", "-19", "--long=27", "-f", f"--patch-from={old}", new, "-o", out("z19.zst")],
                          PEER_LIMIT)
            row("zstd -19 --long=27 --patch-from", z19, out("z19.zst"), q[0], "" if z19 else f"stopped after {PEER_LIMIT} s")
            b = measure(["bsdiff", old, new, out("b.bsdiff")], PEER_LIMIT)
            row("bsdiff", b, out("b.bsdiff"), q[0], "" if b else f"stopped after {PEER_LIMIT} s")
            peers_peak += [r[1] for r in (z19, b) if r]
        else:
            row("zstd -19 --long=27, bsdiff", None, note="left out above 100 MiB (minutes, GiBs)")
        f["peers_peak"] = min(peers_peak)

        # Applying, each output compared with the new file.
        a = measure([cli, "apply", old, out("q.ptc"), out("q.out")])
        identical = lambda p: "identical" if subprocess.run(["cmp", "-s", p, new]).returncode == 0 else "DIFFERS"
        verify = subprocess.run([cli, "verify", old, new, out("q.ptc")], capture_output=True).returncode == 0
        f["apply"] = a[0]
        row("apply: quorvel-cli apply", a, None, a[0], identical(out("q.out")) + (", verify agrees" if verify else ", VERIFY FAILS"))
        ab = measure([cli, "apply", old, out("b.ptc"), out("b.out")])
        f["best_apply"] = ab[0]
        row("apply: quorvel-cli apply of the --best patch", ab, None, a[0], identical(out("b.out")))
        xd = measure(["xdelta3", "-d", "-f", "-s", old, out("x.vcdiff"), out("x.out")])
        row("apply: xdelta3 -d", xd, None, a[0], identical(out("x.out")))
        zd = measure(["zstd", "-q", "-d", "-f", "--memory=2048MB", f"--patch-from={old}", out("z.zst"), "-o", out("z.out")])
        f["zstd_apply"] = zd[0]
        row("apply: zstd -d --patch-from", zd, None, a[0], identical(out("z.out")))
        for p in glob.glob(os.path.join(work, "*")):
            os.remove(p)
    os.rmdir(work)


    print("\nTargets, from the figures above:")
    for name, f in figures.items():
        real = not name.startswith(SYNTHETIC)
        ref = f["reference"]
        if ref is None:
            speedup = f"> {REFERENCE_LIMIT / f['make']:.0f}x (reference stopped at {REFERENCE_LIMIT} s)"
        else:
            speedup = f"{ref / f['make']:.0f}x, stream alone {f['reference_stream'] / f['stream']:.0f}x"
        limit = 1.5 * (f["old"] + f["new"]) / (1 << 20) + 64
        small = lambda s: (f"{f[s] / f['make']:.1f}x the default" if f[s] else f"> {SMALL_LIMIT / f['make']:.0f}x (stopped)")
        print(f"- {name}: make {f['make']:.2f} s; vs reference {speedup}{' (real pair)' if real else ''}; "
              f"vs xdelta3 -9 {f['xdelta3'] / f['make']:.2f}x faster; make / zstd -3 {f['make'] / f['zstd3']:.2f} "
              f"(stream {f['stream']:.3f} s vs zstd -3 {f['zstd3']:.2f} s); member {f['member']} vs zlib -9 "
              f"{f['zlib9']}; buffer size 32: {small('small4')} at scan speed 4, {small('small1')} at 1; "
              f"peak {f['make_peak']:.0f} MiB (limit {limit:.0f}, lowest peer {f['peers_peak']:.0f}); "
              f"apply {f['apply']:.2f} s vs zstd -d {f['zstd_apply']:.2f} s ({f['apply'] / f['zstd_apply']:.2f}x)")
        # The index of --best: 4 bytes per old byte and a table of the power of two above it, up to 256 MiB.
        index = (4 * f["old"] + 4 * 2 ** max(10, min(26, f["old"].bit_length()))) / (1 << 20)
        print(f"  - --best: {f['best_size']} bytes, {f['make_size'] / f['best_size']:.2f}x smaller than make "
              f"({f['make_size']}), {f['best_size'] / f['xdelta3_size']:.2f}x xdelta3 -9's ({f['xdelta3_size']}); "
              f"{f['best']:.2f} s, {f['best'] / f['xdelta3']:.2f}x xdelta3 -9's {f['xdelta3']:.2f} s; peak "
              f"{f['best_peak']:.0f} MiB (limit {limit + index:.0f} with the index's {index:.0f}); apply "
              f"{f['best_apply']:.2f} s, {f['best_apply'] / f['zstd_apply']:.2f}x zstd -d's")
    if "edits-16M" in figures and "edits-256M" in figures:
        print(f"- growth: edits-256M takes {figures['edits-256M']['make'] / figures['edits-16M']['make']:.1f} times "
              f"edits-16M (16 times the size)")
    if "zeros-16M" in figures and "zeros-64M" in figures:
        z16, z64 = figures["zeros-16M"], figures["zeros-64M"]
        growth = lambda k: f"{z64[k] / z16[k]:.1f}x" if z64.get(k) and z16.get(k) else "n/a"
        print(f"- growth on zeros (4 times the size): default {growth('make')}, buffer size 32 {growth('small4')} "
              f"at scan speed 4, {growth('small1')} at 1")

if __name__ == "__main__":
    # An optional third argument picks the pairs whose names match it.
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
