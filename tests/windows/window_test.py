#!/usr/bin/env python3
"""The window of a self-applying patch for Windows, under Wine on a virtual X
server, driven with xdotool as a user drives it: a folder patched in place
where the program lies, a file named in the field, a wrong old file refused
with nothing changed, a "No" that writes nothing. Each run's end is read from
the window's title, its exit code from the program.

Usage: window_test.py LINUX_CLI WINE
"""
import filecmp, os, random, shutil, subprocess, sys, tempfile

import xdrive

cli, wine = os.path.abspath(sys.argv[1]), sys.argv[2]
faults = []


def drive(display, folder, program, steps):
    """Starts PROGRAM --window in FOLDER, runs the steps, returns its exit code."""
    return xdrive.run(display, [wine, program, '--window'], folder, 'Quorvel: ' + program, steps, faults)


def main():
    work = tempfile.mkdtemp()
    with xdrive.display() as display:
        main_in(work, display)
    for fault in faults:
        print('FAIL:', fault)
    return 1 if faults else 0


def main_in(work, display):
    try:
        r = random.Random(7)
        # A folder patch, run from inside the old folder: the field starts there.
        for tree, edit in (('v1', b''), ('v2', b' changed')):
            os.makedirs(os.path.join(work, tree, 'lib'))
            with open(os.path.join(work, tree, 'lib', 'core.dll'), 'wb') as f:
                f.write(random.Random(1).randbytes(300000) + edit)
            with open(os.path.join(work, tree, 'readme.txt'), 'wb') as f:
                f.write(b'release ' + tree.encode())
        subprocess.run([cli, 'make', '--self-applying', '--for', 'windows', 'v1', 'v2', 'update.exe'], cwd=work,
                       check=True, capture_output=True)
        target = os.path.join(work, 'target')
        shutil.copytree(os.path.join(work, 'v1'), target)
        shutil.copy(os.path.join(work, 'update.exe'), target)
        code = drive(display, target, 'update.exe', ['Return', 'box', 'y', 'wait:done', 'Escape'])
        os.remove(os.path.join(target, 'update.exe'))
        compared = filecmp.dircmp(target, os.path.join(work, 'v2'))
        if code != 0 or compared.diff_files or compared.left_only or compared.right_only or \
                not filecmp.cmp(os.path.join(target, 'lib', 'core.dll'), os.path.join(work, 'v2', 'lib', 'core.dll'),
                                shallow=False):
            faults.append('the folder was not patched from the window (exit %r)' % code)

        # A file's patch beside its old file: the file named at the end of the field.
        files = os.path.join(work, 'files')
        os.makedirs(files)
        old = r.randbytes(200000)
        new = old[:1000] + b'new version' + old[1000:]
        for name, data in (('tool.bin', old), ('tool.new', new), ('edited.bin', old[:-1] + b'!')):
            with open(os.path.join(files, name), 'wb') as f:
                f.write(data)
        subprocess.run([cli, 'make', '--self-applying', '--for', 'windows', 'tool.bin', 'tool.new', 'tool-update.exe'],
                       cwd=files, check=True, capture_output=True)
        # "No" to the question writes nothing; then "apply" again and "Yes".
        code = drive(display, files, 'tool-update.exe',
                     ['End', 'type:tool.bin', 'Return', 'box', 'n', 'Return', 'box', 'y', 'wait:done', 'Escape'])
        with open(os.path.join(files, 'tool.bin'), 'rb') as f:
            if code != 0 or f.read() != new:
                faults.append('the file was not replaced from the window (exit %r)' % code)
        # A wrong old file: refused, nothing changed, exit code 1.
        code = drive(display, files, 'tool-update.exe', ['End', 'type:edited.bin', 'Return', 'box', 'y', 'wait:failed', 'Escape'])
        with open(os.path.join(files, 'edited.bin'), 'rb') as f:
            if code != 1 or f.read() != old[:-1] + b'!':
                faults.append('a wrong old file was not refused as it was (exit %r)' % code)
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
