#!/usr/bin/env python3
"""Makes the bench's large pairs, the same bytes on every run: an old file of
real programs (the pinned Debian binaries bench/fetch_real.sh fetched into
DATA_DIR, in name order, over and over) with seeded random stretches between
them, and a new file with scattered edits, a 50 MB insertion, a 20 MB
deletion and a 200 MB block moved across the file.

Usage: bench/make_large.py DATA_DIR [GIB ...]   (default 3 16: large-3G.old/.new, large-16G.old/.new)
A pair takes twice its size on the disk; the bench's kinds.py picks it up,
and with the 3 GiB pair the folder pair trees/large-3G (hard links, beside
the real programs) for folders.py and kinds.py.
"""
import glob, os, random, sys

MB = 1 << 20

def real_files(data):
    """The pinned real programs the bench fetched (bench/fetch_real.sh), in name order, over and over."""
    names = sorted(p for p in glob.glob(os.path.join(data, "*.old")) if not os.path.basename(p).startswith("large-"))
    if not names:
        sys.exit("make_large: no real pairs in " + data + ": run bench/fetch_real.sh first")
    while True:
        for p in names:
            with open(p, "rb") as f:
                yield f.read()

def write_old(path, size, rng, data):
    made = 0
    files = real_files(data)
    with open(path, "wb") as out:
        while made < size:
            chunk = next(files)
            chunk += rng.randbytes(rng.randrange(1, 4) * MB)  # a random stretch between programs
            chunk = chunk[: size - made]
            out.write(chunk)
            made += len(chunk)

def write_new(old_path, new_path, size, rng):
    # The edits, as (old offset, what happens), in offset order.
    # 200 MB moved, 50 MB inserted, 20 MB deleted (less on a small trial pair), never overlapping.
    block, inserted, deleted = min(200 * MB, size // 10), min(50 * MB, size // 40), min(20 * MB, size // 100)
    moved_from = size // 10
    insert_at = moved_from + block + size // 10
    delete_at, moved_to = size // 2, size * 4 // 5
    edits = sorted(rng.randrange(0, size - 4096) for _ in range(300))
    with open(old_path, "rb") as old, open(new_path, "wb") as out:
        def copy(start, end):
            old.seek(start)
            at = start
            while at < end:
                piece = old.read(min(64 * MB, end - at))
                buf = bytearray(piece)
                for e in edits:  # scattered small edits inside this piece
                    if at <= e < at + len(buf) - 16:
                        buf[e - at:e - at + 16] = rng.randbytes(16)
                out.write(buf)
                at += len(piece)
        copy(0, moved_from)                       # up to the moved block
        copy(moved_from + block, insert_at)       # the block is gone from here
        out.write(rng.randbytes(inserted))        # the insertion
        copy(insert_at, delete_at)
        copy(delete_at + deleted, moved_to)       # the deletion
        copy(moved_from, moved_from + block)      # the block, moved across the file
        copy(moved_to, size)

def main(data, sizes):
    os.makedirs(data, exist_ok=True)
    for gib in sizes:
        size = int(float(gib) * (1 << 30))
        name = os.path.join(data, f"large-{gib}G")
        if os.path.exists(name + ".new"):
            continue
        rng = random.Random(int(float(gib) * 1000))
        write_old(name + ".old", size, rng, data)
        write_new(name + ".old", name + ".new", size, rng)
        print(f"{name}.old and .new: {size} bytes", flush=True)
    # The folder pair: the 3 GiB image beside the real programs, as a game's
    # or an appliance's release would hold it (hard links: no more disk).
    tree = os.path.join(data, "trees", "large-3G")
    if os.path.exists(os.path.join(data, "large-3G.new")) and not os.path.exists(os.path.join(tree, "new")):
        for side in ("old", "new"):
            os.makedirs(os.path.join(tree, side, "bin"), exist_ok=True)
            os.link(os.path.join(data, f"large-3G.{side}"), os.path.join(tree, side, "disk.img"))
            for p in sorted(glob.glob(os.path.join(data, f"*.{side}"))):
                base = os.path.basename(p)[: -len(side) - 1]
                if not base.startswith("large-") and os.path.getsize(p) < (64 << 20):
                    os.link(p, os.path.join(tree, side, "bin", base))
        print(f"{tree}: old/ and new/, the 3 GiB image beside the real programs", flush=True)

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["3", "16"])
