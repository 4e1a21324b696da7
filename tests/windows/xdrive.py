"""Drives a Windows program's window under Wine as a user drives it, with
xdotool on an X server: each step waits for what it needs (the window, its
title, a message box), never for a time."""
import contextlib, os, subprocess, time

DEADLINE = 120  # seconds for any one wait, so that a fault ends the test


@contextlib.contextmanager
def display():
    """The test command's X display (which Wine's services already use), else one of our own."""
    if os.environ.get('DISPLAY'):
        yield os.environ['DISPLAY']
        return
    server = subprocess.Popen(['Xvfb', '-displayfd', '1', '-screen', '0', '800x600x24'], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        yield ':' + server.stdout.readline().decode().strip()
    finally:
        server.kill()
        server.wait()


def xdotool(display, *args):
    return subprocess.run(['xdotool'] + list(args), env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=DEADLINE)


def _poll(what, look):
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        found = look()
        if found:
            return found
        time.sleep(0.1)
    raise TimeoutError(what)


def until(display, name, stale):
    """The first visible window named NAME (a regular expression) that is not in STALE."""
    return _poll('no window named %r' % name, lambda: next(
        (w for w in xdotool(display, 'search', '--onlyvisible', '--name', name).stdout.split() if w not in stale), None))


def run(display, argv, cwd, title, steps, faults):
    """Starts ARGV in CWD, waits for its window TITLE and runs the steps on
    it; returns the exit code, or None after a fault (added to FAULTS).
    Steps: 'wait:WORD' until the window's title is TITLE (WORD); 'box' until
    a message box ("Quorvel") stands, then its focus; 'window:NAME' the same
    for a new window named NAME (a regular expression); 'size:W H' resizes
    the window; 'click:DX DY' clicks DX, DY pixels left of and above its
    bottom right corner; 'type:TEXT'; a function is called with the display;
    else keys."""
    # A window of the last run may not be gone yet: only one that was not there before is this run's.
    stale = set(xdotool(display, 'search', '--name', 'Quorvel').stdout.split())
    program = subprocess.Popen(argv, cwd=cwd, env=dict(os.environ, DISPLAY=display), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = until(display, '^' + title + '$', stale)
        xdotool(display, 'windowfocus', '--sync', window)
        for step in steps:
            if callable(step):
                step(display)
            elif step.startswith('wait:'):
                ended = '%s (%s)' % (title, step[5:])
                _poll('the title never said %r' % ended,
                      lambda: xdotool(display, 'getwindowname', window).stdout.strip() == ended)
                xdotool(display, 'windowfocus', '--sync', window)
            elif step == 'box':  # a new one each time: an answered box may not be gone yet
                box = until(display, '^Quorvel$', stale | {window})
                stale.add(box)
                xdotool(display, 'windowfocus', '--sync', box)
            elif step.startswith('window:'):
                other = until(display, step[7:], stale | {window})
                stale.add(other)
                xdotool(display, 'windowfocus', '--sync', other)
            elif step.startswith('size:'):
                xdotool(display, 'windowsize', '--sync', window, *step[5:].split())
            elif step.startswith('click:'):
                dx, dy = (int(n) for n in step[6:].split())
                shape = dict(line.split('=') for line in
                             xdotool(display, 'getwindowgeometry', '--shell', window).stdout.split())
                xdotool(display, 'mousemove', '--window', window, str(int(shape['WIDTH']) - dx),
                        str(int(shape['HEIGHT']) - dy), 'click', '1')
            elif step.startswith('type:'):
                xdotool(display, 'type', '--delay', '10', step[5:])
            else:
                xdotool(display, 'key', '--delay', '100', step)
        return program.wait(timeout=DEADLINE)
    except Exception as e:
        shown = [xdotool(display, 'getwindowname', w).stdout.strip()
                 for w in xdotool(display, 'search', '--name', 'Quorvel').stdout.split()]
        program.kill()
        program.wait()
        faults.append('%s: %r after %r; windows then: %r' % (title, e, steps, shown))
        return None
