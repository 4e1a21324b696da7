#!/usr/bin/env python3
"""The Windows windows (quorvel.exe) under Wine on a virtual X server, driven
with xdotool as a user drives them. The main window: a make by keyboard
whose patch the Linux build verifies, the recent lists of the path fields
after a restart, a window stretched with its controls following, a
self-applying patch made by its box
and run alone, an empty field refused with a box and nothing written, a
stop that leaves nothing, and a close during a run that stops it. The apply
window (quorvel.exe --apply): an apply and a verify by keyboard, what the
patch holds in the contents window (copied), a wrong old file refused with
nothing written. Each run's end is read from the window's
title; the settings start empty each time (the registry key).

Usage: mainwindow_test.py QUORVEL_EXE LINUX_CLI WINE
"""
import os, random, shutil, subprocess, sys, tempfile

import xdrive

program, cli, wine = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
faults = []
KEY = r'HKCU\Software\Quorvel\Quorvel'


def settings(display, **boxes):
    """The window's settings as a first start finds them, with these boxes checked."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run([wine, 'reg', 'delete', KEY, '/f'], env=env, capture_output=True)
    for name in boxes:
        subprocess.run([wine, 'reg', 'add', KEY, '/v', name, '/t', 'REG_SZ', '/d', '1', '/f'], env=env,
                       capture_output=True, check=True)


def drive(display, folder, steps, args=(), title='Quorvel'):
    """Starts quorvel.exe ARGS in FOLDER, runs the steps, returns its exit code."""
    return xdrive.run(display, [wine, program] + list(args), folder, title, steps, faults)


def names(folder):
    return sorted(os.listdir(folder))


def main():
    work = tempfile.mkdtemp()
    with xdrive.display() as display:
        main_in(work, display)
    for fault in faults:
        print('FAIL:', fault)
    return 1 if faults else 0


def main_in(work, display):
    try:
        r = random.Random(11)
        old = r.randbytes(400000)
        new = old[:7000] + b'version 2' * 50 + old[7000:]
        for name, data in (('old.bin', old), ('new.bin', new)):
            with open(os.path.join(work, name), 'wb') as f:
                f.write(data)

        # A make by keyboard: Old, Tab, New, Enter (make is the default button).
        settings(display)
        code = drive(display, work, ['type:old.bin', 'Tab', 'type:new.bin', 'Return', 'wait:done', 'Escape'])
        verified = subprocess.run([cli, 'verify', 'old.bin', 'new.bin', 'patch.ptc'], cwd=work, capture_output=True)
        if code != 0 or verified.returncode != 0:
            faults.append('the make by keyboard (exit %r): %s' % (code, verified.stdout + verified.stderr))

        # The recent lists: a second make with other names, then a restart takes the first
        # make's paths from each list (Down, the one below the latest) and writes a third patch.
        for name, data in (('old2.bin', new), ('new2.bin', old)):
            with open(os.path.join(work, name), 'wb') as f:
                f.write(data)
        whole = ['End', 'shift+Home']  # the field's text, to type over
        code = drive(display, work, whole + ['type:old2.bin', 'Tab'] + whole + ['type:new2.bin', 'Tab'] + whole +
                     ['type:second.ptc', 'Return', 'wait:done', 'Escape'])
        code3 = drive(display, work, ['Down', 'Tab', 'Down', 'Tab'] + whole + ['type:third.ptc', 'Return', 'wait:done',
                                                                               'Escape'])
        verified = subprocess.run([cli, 'verify', 'old.bin', 'new.bin', 'third.ptc'], cwd=work, capture_output=True)
        if code != 0 or code3 != 0 or verified.returncode != 0:
            faults.append('the recent lists (exit %r, %r): %s' % (code, code3, verified.stdout + verified.stderr))

        # Stretched, the window's controls follow its edges: "apply…" stays in its bottom right corner.
        code = drive(display, work, ['size:640 480', 'click:40 18', 'window:^Quorvel: apply a patch$', 'Escape',
                                     'Escape'])
        if code != 0:
            faults.append('the stretched window (exit %r)' % code)

        # Self-applying by its box: a program for Windows that runs alone.
        settings(display, selfapplying=1)
        code = drive(display, work, ['type:old.bin', 'Tab', 'type:new.bin', 'Tab', 'type:update.exe',
                                     'Return', 'wait:done', 'Escape'])
        alone = os.path.join(work, 'alone')
        os.makedirs(alone)
        for name in ('update.exe', 'old.bin'):
            shutil.copy(os.path.join(work, name), alone)
        ran = subprocess.run([wine, 'update.exe', 'old.bin', 'out.bin'], cwd=alone, capture_output=True)
        out = os.path.join(alone, 'out.bin')
        if code != 0 or ran.returncode != 0 or not os.path.exists(out) or open(out, 'rb').read() != new:
            faults.append('the self-applying patch from the box (exit %r, %r)' % (code, ran.stderr))
        shutil.rmtree(alone)

        # An empty field is refused in a box before any run; nothing is written.
        settings(display)
        empty = os.path.join(work, 'empty')
        os.makedirs(empty)
        code = drive(display, empty, ['Return', 'box', 'Return', 'Escape'])
        if code != 0 or names(empty):
            faults.append('an empty Old file was not refused as it should be (exit %r, %r)' % (code, names(empty)))

        # The apply window on its own, as a .ptc opened from Explorer starts it:
        # New is proposed beside Old and has the focus; "apply" is the default button.
        settings(display)
        apply = 'Quorvel: apply a patch'
        code = drive(display, work, ['Return', 'wait:done', 'Escape'], ['--apply', 'old.bin', 'patch.ptc'], apply)
        rebuilt = os.path.join(work, 'old.bin.new')
        if code != 0 or not os.path.exists(rebuilt) or open(rebuilt, 'rb').read() != new:
            faults.append('the apply window did not apply (exit %r)' % code)
        # Verify: from New, past the key and "apply".
        code = drive(display, work, ['Tab', 'Tab', 'Tab', 'space', 'wait:done', 'Escape'],
                     ['--apply', 'old.bin', 'patch.ptc', 'old.bin.new'], apply)
        if code != 0:
            faults.append('the apply window did not verify (exit %r)' % code)
        # What the patch holds, in a window beside: "contents…" past "verify" (stop is hidden), then
        # "copy" (before "close", which has the focus) puts its lines on the clipboard.
        copied = []
        clipboard = lambda d: copied.append(subprocess.run(['xclip', '-o', '-selection', 'clipboard'], capture_output=True,
                                                           text=True, timeout=60, env=dict(os.environ, DISPLAY=d)).stdout)
        code = drive(display, work, ['Tab', 'Tab', 'Tab', 'Tab', 'space', 'window:^Quorvel: what patch.ptc holds$',
                                     'shift+Tab', 'space', clipboard, 'Escape', 'Escape'],
                     ['--apply', 'old.bin', 'patch.ptc'], apply)
        shown = copied[0] if copied else ''
        if code != 0 or 'old file:      400000 bytes' not in shown or 'new file:      %d bytes' % len(new) not in shown:
            faults.append('the contents window (exit %r) showed %r' % (code, shown))
        # A wrong old file: refused in a box, nothing written, exit code 1.
        with open(os.path.join(work, 'edited.bin'), 'wb') as f:
            f.write(old[:-1] + b'!')
        code = drive(display, work, ['Return', 'wait:failed', 'box', 'Return', 'Escape'],
                     ['--apply', 'edited.bin', 'patch.ptc'], apply)
        if code != 1 or os.path.exists(os.path.join(work, 'edited.bin.new')):
            faults.append('a wrong old file was not refused as it should be (exit %r)' % code)

        # A long make (the smallest patch of the diff kind of 64 MiB), stopped at once
        # ("stop" has the focus while a run goes on), then one closed during its run.
        big = os.path.join(work, 'big')
        os.makedirs(big)
        data = random.Random(5).randbytes(64 << 20)
        for name, content in (('a.bin', data), ('b.bin', data[:1000] + b'x' + data[1001:])):
            with open(os.path.join(big, name), 'wb') as f:
                f.write(content)
        settings(display, best=1, diffkind=1)
        code = drive(display, big, ['type:a.bin', 'Tab', 'type:b.bin', 'Return', 'space', 'wait:stopped', 'Escape'])
        if code != 0 or names(big) != ['a.bin', 'b.bin']:
            faults.append('the stop left %r (exit %r)' % (names(big), code))
        settings(display, best=1, diffkind=1)
        code = drive(display, big, ['type:a.bin', 'Tab', 'type:b.bin', 'Return', 'Escape', 'box', 'y'])
        if code != 0 or names(big) != ['a.bin', 'b.bin']:
            faults.append('a close during the run left %r (exit %r)' % (names(big), code))
    finally:
        settings(display)
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
