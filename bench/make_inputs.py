#!/usr/bin/env python3
"""Writes bench input pairs into a folder: OLD/NEW files with known edits.

random-64M: 64 MiB of random bytes; the new file has 300 scattered edits
            (overwrites, inserts, deletes of up to 4 KiB).
random-512M: 512 MiB of random bytes with 300 scattered edits of up to 4 KiB,
            the same kinds as above.
libs-32M:   32 MiB of this machine's shared libraries; the new file has a
            16-byte insert every 512 KiB, as a relink shifts code, and
            200 small overwrites.
"""
import glob, os, random, sys

def edited(old, rng, edits, max_len):
    new = bytearray(old)
    for _ in range(edits):
        at = rng.randrange(len(new))
        n = rng.randrange(1, max_len)
        kind = rng.randrange(3)
        if kind == 0:
            new[at:at + n] = rng.randbytes(min(n, len(new) - at))
        elif kind == 1:
            new[at:at] = rng.randbytes(n)
        else:
            del new[at:at + n]
    return bytes(new)

def edited_large(old, rng, edits, max_len):
    """Like edited(), built from slices so that large files stay quick."""
    cuts = sorted(rng.randrange(len(old)) for _ in range(edits))
    parts, prev = [], 0
    for at in cuts:
        if at < prev:
            continue
        parts.append(old[prev:at])
        n = rng.randrange(1, max_len)
        kind = rng.randrange(3)
        if kind == 0:
            parts.append(rng.randbytes(n))
            prev = at + n
        elif kind == 1:
            parts.append(rng.randbytes(n))
            prev = at
        else:
            prev = at + n
    parts.append(old[min(prev, len(old)):])
    return b"".join(parts)

def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(42)
    old = rng.randbytes(64 << 20)
    pairs = {"random-64M": (old, edited(old, rng, 300, 4096))}
    old = b"".join(rng.randbytes(16 << 20) for _ in range(32))
    pairs["random-512M"] = (old, edited_large(old, rng, 300, 4096))

    libs = bytearray()
    for path in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                libs += f.read()
        if len(libs) >= 32 << 20:
            break
    old = bytes(libs[:32 << 20])
    new = bytearray()
    for at in range(0, len(old), 512 << 10):
        new += old[at:at + (512 << 10)] + rng.randbytes(16)
    pairs["libs-32M"] = (old, edited(bytes(new), rng, 200, 64))

    for name, (o, n) in pairs.items():
        with open(os.path.join(out, name + ".old"), "wb") as f:
            f.write(o)
        with open(os.path.join(out, name + ".new"), "wb") as f:
            f.write(n)
        print(name, len(o), len(n))

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench-data")
