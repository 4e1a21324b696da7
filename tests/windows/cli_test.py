#!/usr/bin/env python3
"""The Windows command line says and does what the Linux one does: each case
runs with both programs, in folders of the same content, and their exit
codes, what they print and the files they leave must agree (patch archives by
their members, as their time stamps differ). Files made by one are applied by
the other. Usage: cli_test.py LINUX_CLI WINDOWS_CLI WINE"""
import os, random, re, shutil, subprocess, sys, tempfile, zipfile

linux_cli, windows_cli, wine = [os.path.abspath(a) for a in sys.argv[1:3]] + [sys.argv[3]]
env = dict(os.environ, WINEDEBUG='-all', QUORVEL_PASSWORD='secret words')

def words(n, seed):
    r = random.Random(seed)
    return bytes(r.choice(b'abcdefgh \n') for _ in range(n))

def edited(data, seed):
    r = random.Random(seed)
    data = bytearray(data)
    for _ in range(10):
        data[r.randrange(len(data))] = r.randrange(256)
    data[len(data) // 3:len(data) // 3] = words(2000, seed + 1)
    return bytes(data)

def fixture(root):
    old = words(60000, 1)
    files = {'old': old, 'new': edited(old, 2), 'other': words(60000, 3),
             'v1/lib/core.bin': old, 'v1/readme.txt': words(900, 4), 'v1/gone.txt': b'gone\n',
             'v2/lib/core.bin': edited(old, 5), 'v2/readme.txt': words(900, 4), 'v2/docs/new.txt': words(3000, 6)}
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)

# One case: a name and the arguments; the same in both folders.
CASES = [
    ('make tpf0', ['make', 'old', 'new', 't.ptc']),
    ('make tpf0 best', ['make', '--best', 'old', 'new', 'tb.ptc']),
    ('make diff', ['make', '--format', 'diff', 'old', 'new', 'd.ptc']),
    ('make diff best', ['make', '--format', 'diff', '--best', 'old', 'new', 'db.ptc']),
    ('info', ['info', 'd.ptc']),
    ('apply tpf0', ['apply', 'old', 't.ptc', 'out-t']),
    ('apply diff', ['apply', 'old', 'd.ptc', 'out-d']),
    ('verify', ['verify', 'old', 'new', 'db.ptc']),
    ('verify differs', ['verify', 'old', 'other', 't.ptc']),
    ('apply wrong old', ['apply', 'other', 'd.ptc', 'never']),
    ('apply already new', ['apply', 'new', 't.ptc', 'again']),
    ('apply missing patch', ['apply', 'old', 'missing.ptc', 'never']),
    ('compress', ['compress', 'new', 'new.zip']),
    ('usage: no subcommand', []),
    ('usage: unknown subcommand', ['mkae', 'old', 'new', 'x.ptc']),
    ('usage: too few', ['apply', 'old']),
    ('keygen', ['keygen', 'key.pub', 'key.sec']),
    ('make signed', ['make', '--sign', 'key.sec', 'old', 'new', 's.ptc']),
    ('make folder', ['make', 'v1', 'v2', 'tree.ptc']),
    ('info folder', ['info', 'tree.ptc']),
    ('apply folder anew', ['apply', 'v1', 'tree.ptc', 'v2-made']),
    ('check folder', ['check', 'tree.ptc', 'v2-made']),
    ('check folder fails', ['check', 'tree.ptc', 'v1']),
    ('plan', ['plan', '--job-size', '20000', 'v1', 'v2', 'plandir']),
    ('job 0', ['job', 'plandir', '0']),
    ('job 1', ['job', 'plandir', '1']),
    ('job 2', ['job', 'plandir', '2']),
    ('join', ['join', 'plandir', 'joined.ptc']),
]

def run(cli, args, cwd):
    command = ([wine, cli] if cli.endswith('.exe') else [cli]) + args
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=300)
    # A new key's ID is random: said as such.
    said = [re.sub(r'\b[0-9A-F]{16}\b', 'KEY-ID', o.decode(errors='replace')) for o in (done.stdout, done.stderr)]
    return done.returncode, said[0], said[1]

def members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i.filename) for i in z.infolist()}

def contents(root):
    out = {}
    for folder, _, names in os.walk(root):
        if 'plandir' in folder:
            continue  # the plan names its folders, and its jobs the program, as each system has them
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if name.endswith(('.ptc', '.zip')):
                out[rel] = ('archive', members(path))
            elif name.endswith(('.pub', '.sec', '.minisig')):
                out[rel] = ('key or signature',)  # random by nature
            else:
                out[rel] = ('bytes', open(path, 'rb').read())
    return out

faults = []
with tempfile.TemporaryDirectory() as tmp:
    here, there = os.path.join(tmp, 'linux'), os.path.join(tmp, 'windows')
    for root in (here, there):
        os.makedirs(root)
        fixture(root)
    for name, args in CASES:
        a, b = run(linux_cli, args, here), run(windows_cli, args, there)
        if a != b:
            faults.append('%s: Linux said %r, Windows %r' % (name, a, b))
    # The joined patch is what make wrote, on both systems.
    for root in (here, there):
        if not os.path.exists(os.path.join(root, 'joined.ptc')) or \
                members(os.path.join(root, 'joined.ptc')) != members(os.path.join(root, 'tree.ptc')):
            faults.append('the plan\'s jobs joined in %s are not what make wrote' % root)
    if contents(here) != contents(there):
        differ = sorted(k for k in set(contents(here)) | set(contents(there))
                        if contents(here).get(k) != contents(there).get(k))
        faults.append('the files left differ: %s' % ', '.join(differ))
    # Each applies the other's patches, signed ones checked with the other's key.
    for patch in ['t.ptc', 'tb.ptc', 'd.ptc', 'db.ptc']:
        for cli, source, cwd in [(linux_cli, there, here), (windows_cli, here, there)]:
            shutil.copy(os.path.join(source, patch), os.path.join(cwd, 'other-' + patch))
            code, out, err = run(cli, ['apply', 'old', 'other-' + patch, 'other-out'], cwd)
            if code != 0 or open(os.path.join(cwd, 'other-out'), 'rb').read() != open(os.path.join(cwd, 'new'), 'rb').read():
                faults.append('%s did not apply the other build\'s %s: %s' % (cli, patch, err))
    for cli, source, cwd in [(linux_cli, there, here), (windows_cli, here, there)]:
        for f in ['s.ptc', 's.ptc.minisig', 'key.pub']:
            shutil.copy(os.path.join(source, f), os.path.join(cwd, 'their-' + f))
        code, out, err = run(cli, ['apply', '--public-key', 'their-key.pub', 'old', 'their-s.ptc', 'signed-out'], cwd)
        if code != 0 or 'signed' not in out + err:
            faults.append('%s did not check the other build\'s signature: %s%s' % (cli, out, err))

    # Self-applying patches for Windows, made by either build, run alone in an empty folder.
    for maker, cwd in [(linux_cli, here), (windows_cli, there)]:
        extra = ['--for', 'windows'] if maker == linux_cli else []
        for kind, args in [('file', ['old', 'new']), ('folder', ['v1', 'v2'])]:
            code, out, err = run(maker, ['make', '--self-applying'] + extra + args + ['update-%s.exe' % kind], cwd)
            if code != 0:
                faults.append('%s did not make a self-applying patch of a %s: %s' % (maker, kind, err))
                continue
            alone = os.path.join(tmp, 'alone-%s-%s' % (kind, 'linux' if maker == linux_cli else 'windows'))
            os.makedirs(alone)
            shutil.copy(os.path.join(cwd, 'update-%s.exe' % kind), alone)
            if kind == 'file':
                shutil.copy(os.path.join(cwd, 'old'), os.path.join(alone, 'target'))
                code, out, err = run(os.path.join(alone, 'update-file.exe'), ['target'], alone)
                ok = open(os.path.join(alone, 'target'), 'rb').read() == open(os.path.join(cwd, 'new'), 'rb').read()
                shutil.copy(os.path.join(cwd, 'other'), os.path.join(alone, 'other'))
                code2, _, err2 = run(os.path.join(alone, 'update-file.exe'), ['other'], alone)
                if code2 != 1 or 'is not the file this patch was made for' not in err2:
                    faults.append('a self-applying patch took a wrong old file: %r' % err2)
            else:
                shutil.copytree(os.path.join(cwd, 'v1'), os.path.join(alone, 'tree'))
                code, out, err = run(os.path.join(alone, 'update-folder.exe'), [], os.path.join(alone, 'tree'))
                ok = contents(os.path.join(alone, 'tree')) == contents(os.path.join(cwd, 'v2'))
            if code != 0 or not ok:
                faults.append('the self-applying patch of a %s made by %s did not apply under Wine: %s' % (kind, maker, err))

for fault in faults:
    print('cli: ' + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
