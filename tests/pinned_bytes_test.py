#!/usr/bin/env python3
"""Patches of every kind keep their bytes: each is made from the same small
fixtures and its members (names, methods, sizes, CRCs and the stored bytes
themselves, deflated or not) are held to a digest written here. The archive's
time stamps are the only bytes left out. A change that means to alter what
make writes changes a digest here, on purpose and in the same commit.
Usage: pinned_bytes_test.py QUORVEL_CLI [--print]"""
import hashlib, os, random, shutil, struct, subprocess, sys, tempfile, zipfile

cli = os.path.abspath(sys.argv[1])
printing = '--print' in sys.argv[2:]

def words(n, seed):
    r = random.Random(seed)
    return bytes(r.choice(b'abcdefgh \n') for _ in range(n))

def program(n, seed):
    # Code-like bytes: repeats with small numbers that change between builds.
    r = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        out += struct.pack('<IHB', r.randrange(1 << 20), r.randrange(64), r.randrange(4)) + b'\x48\x89\xe5'
    return bytes(out[:n])

def rebuilt(data, seed):
    # Shifted addresses, a few changed bytes, an insert and a cut: a rebuild's changes.
    r = random.Random(seed)
    data = bytearray(data)
    for i in range(0, len(data) - 4, 97):
        data[i] = (data[i] + 3) & 0xff
    for _ in range(20):
        data[r.randrange(len(data))] = r.randrange(256)
    data[len(data) // 3:len(data) // 3] = words(3000, seed + 1)
    del data[len(data) // 2:len(data) // 2 + 1500]
    return bytes(data)

def fixture(root):
    old = program(200000, 1) + words(40000, 2)
    # Past one diff block (8 MiB) and many deflate pieces.
    large = program(9 << 20, 8)
    files = {'old': old, 'new': rebuilt(old, 3), 'large-old': large, 'large-new': rebuilt(large, 9),
             'v1/lib/core.bin': old, 'v1/readme.txt': words(900, 4), 'v1/gone.txt': b'gone\n',
             'v1/docs/guide.txt': words(20000, 5),
             'v2/lib/core.bin': rebuilt(old, 6), 'v2/readme.txt': words(900, 4), 'v2/docs/new.txt': words(3000, 7),
             'v2/guide-moved.txt': words(20000, 5), 'v2/empty': b''}
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        os.utime(path, (1700000000, 1700000000))

# A name, the commands that make the archive, and the digest of its members.
CASES = [
    ('tpf0', [['make', 'old', 'new', 'p.ptc']], '1b3123ccd999b19e'),
    ('tpf0 best', [['make', '--best', 'old', 'new', 'p.ptc']], '551c5086b0be9b40'),
    ('diff', [['make', '--format', 'diff', 'old', 'new', 'p.ptc']], '5b559a079490aa33'),
    ('diff best', [['make', '--format', 'diff', '--best', 'old', 'new', 'p.ptc']], 'fa07d19166e70a38'),
    ('tpf0 large', [['make', 'large-old', 'large-new', 'p.ptc']], 'd0b31a44cb776cf8'),
    ('diff large', [['make', '--format', 'diff', 'large-old', 'large-new', 'p.ptc']], 'f8929e40e5b717b4'),
    ('compress', [['compress', 'new', 'p.ptc']], 'c503b0c6a1f20b72'),
    ('folder', [['make', 'v1', 'v2', 'p.ptc']], '11537463b069753d'),
    ('folder best', [['make', '--best', 'v1', 'v2', 'p.ptc']], '024af86cb1025b62'),
    ('folder tpf0', [['make', '--format', 'tpf0', 'v1', 'v2', 'p.ptc']], '7e46e56c2c6a60c7'),
    # Its jobs run last first: the order of the jobs must not matter.
    ('folder joined', [['plan', '--job-size', '20000', 'v1', 'v2', 'plan'], 'jobs', ['join', 'plan', 'p.ptc']], '11537463b069753d'),
]

def members_digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as raw, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            raw.seek(info.header_offset)
            header = raw.read(30)
            name_length, extra_length = struct.unpack('<HH', header[26:30])
            raw.seek(info.header_offset + 30 + name_length + extra_length)
            stored = raw.read(info.compress_size)
            h.update(b'%s %d %d %d %08x\n' % (info.filename.encode(), info.compress_type,
                                               info.compress_size, info.file_size, info.CRC))
            h.update(stored)
    return h.hexdigest()[:16]

failed = []
fixtures = tempfile.TemporaryDirectory()
fixture(fixtures.name)
for name, commands, expected in CASES:
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, 'f')
        shutil.copytree(fixtures.name, root)
        for command in commands:
            if command == 'jobs':
                with open(os.path.join(root, 'plan', 'jobs.txt')) as jobs:
                    runs = [['bash', '-c', line] for line in reversed(jobs.read().splitlines())]
            else:
                runs = [[cli] + command]
            for run in runs:
                done = subprocess.run(run, cwd=root, capture_output=True)
                if done.returncode != 0:
                    sys.exit('%s: %s failed: %s' % (name, ' '.join(run), done.stderr.decode()))
        got = members_digest(os.path.join(root, 'p.ptc'))
    if printing:
        print("    ('%s', ..., '%s')," % (name, got))
    elif got != expected:
        failed.append('%s: members digest %s, pinned %s' % (name, got, expected))
print('\n'.join(failed) or ('' if printing else 'every kind keeps its bytes'))
sys.exit(1 if failed else 0)
