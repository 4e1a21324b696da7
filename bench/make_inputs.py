#!/usr/bin/env python3
"""Writes the synthetic bench pairs into a folder, the same bytes on every run.

edits-16M, edits-64M, edits-256M: random bytes; the new file has 300
    scattered edits (overwrites, insertions, deletions of up to 4 KiB).
unrelated-64M: two independent random files.
runs-64M: runs of one byte and of two-byte patterns (1 B to 64 KiB long,
    as in padding and tables) between random stretches, with 300 edits.
periodic-64M: one random 4099-byte block repeated, a small change every
    MiB, with 300 edits.
zeros-16M, zeros-64M: an old file of zeros and a new one with one byte
    changed every 1000 (every search meets long runs of near misses; the
    two sizes show how time grows).
"""
import os, random, sys

MiB = 1 << 20

def random_bytes(rng, n):
    # randbytes cannot make more than 256 MiB at once
    return b"".join(rng.randbytes(min(16 * MiB, n - at)) for at in range(0, n, 16 * MiB))

def edited(old, rng, edits=300, max_len=4096):
    """old with `edits` overwrites, insertions and deletions, built from slices."""
    cuts = sorted(rng.randrange(len(old)) for _ in range(edits))
    parts, prev = [], 0
    for at in cuts:
        if at < prev:
            continue
        parts.append(old[prev:at])
        n = rng.randrange(1, max_len)
        kind = rng.randrange(3)
        if kind == 0:    # overwrite
            parts.append(rng.randbytes(n))
            prev = at + n
        elif kind == 1:  # insert
            parts.append(rng.randbytes(n))
            prev = at
        else:            # delete
            prev = at + n
    parts.append(old[min(prev, len(old)):])
    return b"".join(parts)

def runs(rng, size):
    parts, total = [], 0
    while total < size:
        n = rng.randrange(1, 64 << 10)
        kind = rng.randrange(3)
        if kind == 0:
            piece = bytes([rng.randrange(256)]) * n
        elif kind == 1:
            piece = bytes([rng.randrange(256), rng.randrange(256)]) * (n // 2 + 1)
        else:
            piece = rng.randbytes(rng.randrange(1, 8 << 10))
        parts.append(piece)
        total += len(piece)
    return b"".join(parts)[:size]

def periodic(rng, size):
    block = rng.randbytes(4099)
    data = bytearray((block * (size // len(block) + 1))[:size])
    for at in range(0, size - 100, MiB):
        data[at:at + 100] = rng.randbytes(100)
    return bytes(data)

def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261215)
    pairs = {}
    for size in (16, 64, 256):
        old = random_bytes(rng, size * MiB)
        pairs[f"edits-{size}M"] = (old, edited(old, rng))
    pairs["unrelated-64M"] = (random_bytes(rng, 64 * MiB), random_bytes(rng, 64 * MiB))
    old = runs(rng, 64 * MiB)
    pairs["runs-64M"] = (old, edited(old, rng))
    old = periodic(rng, 64 * MiB)
    pairs["periodic-64M"] = (old, edited(old, rng))
    for size in (16, 64):
        new = bytearray(size * MiB)
        new[::1000] = b"\1" * len(range(0, size * MiB, 1000))
        pairs[f"zeros-{size}M"] = (bytes(size * MiB), bytes(new))
    for name, (o, n) in pairs.items():
        for suffix, data in (("old", o), ("new", n)):
            with open(os.path.join(out, f"{name}.{suffix}"), "wb") as f:
                f.write(data)
        print(name, len(o), len(n))

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench-data")
