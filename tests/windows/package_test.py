#!/usr/bin/env python3
"""The Windows zip as a user takes it: the programs, the README and the
licences, nothing else; the programs need no DLL but the system's; unpacked
alone in an empty folder, the command line makes and applies a patch. The
installer, run silently under Wine into a folder of its own: the same files
there, the program runs, "Apps" lists it, and its uninstaller removes what
it put there (and only that).
Usage: package_test.py ZIP WINE FOLDER SETUP"""
import glob, os, subprocess, sys, tempfile, zipfile

archive, wine, folder, setup = sys.argv[1:5]
faults = []
SYSTEM = {'advapi32.dll', 'bcrypt.dll', 'kernel32.dll', 'msvcrt.dll', 'rstrtmgr.dll', 'shell32.dll', 'user32.dll',
          'gdi32.dll', 'comctl32.dll', 'comdlg32.dll', 'ole32.dll'}
with tempfile.TemporaryDirectory() as tmp:
    with zipfile.ZipFile(archive) as z:
        if z.testzip() is not None:
            faults.append('the zip is damaged')
        names = sorted(n for n in z.namelist() if not n.endswith('/'))
        z.extractall(tmp)
    top = [n for n in names if n.count('/') == 1]
    if top != sorted(folder + '/' + n for n in ['LICENSE.txt', 'README.md', 'quorvel-applier.exe', 'quorvel-cli.exe',
                                               'quorvel.exe']):
        faults.append('the zip holds %s' % top)
    if not any(n.startswith(folder + '/licenses/libzip') for n in names):
        faults.append('the licences of the libraries are missing')
    root = os.path.join(tmp, folder)
    for program in [n for n in os.listdir(root) if n.endswith('.exe')]:
        dump = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', os.path.join(root, program)],
                              capture_output=True, text=True).stdout
        dlls = {l.split(':', 1)[1].strip().lower() for l in dump.splitlines() if 'DLL Name:' in l}
        if not dlls <= SYSTEM:
            faults.append('%s needs %s beside it' % (program, ', '.join(sorted(dlls - SYSTEM))))
    work = os.path.join(tmp, 'work')
    os.makedirs(work)
    open(os.path.join(work, 'old'), 'wb').write(b'first release\n' * 1000)
    open(os.path.join(work, 'new'), 'wb').write(b'first release\n' * 500 + b'second\n' + b'first release\n' * 500)
    env = dict(os.environ, WINEDEBUG='-all')
    cli = os.path.join(root, 'quorvel-cli.exe')
    for args in (['make', 'old', 'new', 'p.ptc'], ['apply', 'old', 'p.ptc', 'out']):
        done = subprocess.run([wine, cli] + args, cwd=work, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            faults.append('%s: %s' % (' '.join(args), done.stderr))
    if open(os.path.join(work, 'new'), 'rb').read() != open(os.path.join(work, 'out'), 'rb').read():
        faults.append('the unpacked program did not rebuild the new file')

# The installer, into C:\quorvel-test-install of the test's Wine prefix.
prefix = os.environ.get('WINEPREFIX', os.path.expanduser('~/.wine'))
installed = os.path.join(prefix, 'drive_c', 'quorvel-test-install')
# No menu entries of the host's own made from the Start menu's shortcut.
env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='winemenubuilder.exe=d')
shortcuts = lambda: glob.glob(os.path.join(prefix, 'drive_c', 'users', '*', '*', '*', 'Microsoft', 'Windows',
                                           'Start Menu', 'Programs', 'Quorvel.lnk'))
key = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
done = subprocess.run([wine, setup, '/S', r'/D=C:\quorvel-test-install'], env=env, capture_output=True, text=True)
if done.returncode != 0 or not os.path.isdir(installed):
    faults.append('the installer did not install (%d): %s' % (done.returncode, done.stderr))
else:
    there = sorted(os.listdir(installed))
    if there != ['LICENSE.txt', 'README.md', 'licenses', 'quorvel-applier.exe', 'quorvel-cli.exe', 'quorvel.exe',
                 'uninstall.exe']:
        faults.append('the installer put %s there' % there)
    if len(shortcuts()) != 1:
        faults.append('the Start menu has no Quorvel: %r' % shortcuts())
    opens = subprocess.run([wine, 'reg', 'query', r'HKLM\Software\Classes\Quorvel.Patch\shell\open\command'],
                           env=env, capture_output=True, text=True).stdout
    kind = subprocess.run([wine, 'reg', 'query', r'HKLM\Software\Classes\.ptc'], env=env, capture_output=True,
                          text=True).stdout
    if 'Quorvel.Patch' not in kind or 'quorvel.exe" --apply "%1"' not in opens:
        faults.append('.ptc files do not open in the apply window: %r %r' % (kind, opens))
    version = subprocess.run([wine, os.path.join(installed, 'quorvel-cli.exe'), '--version'], env=env,
                             capture_output=True, text=True)
    if not version.stdout.startswith('quorvel-cli '):
        faults.append('the installed program did not run: %r' % version.stderr)
    listed = subprocess.run([wine, 'reg', 'query', key, '/v', 'DisplayName'], env=env, capture_output=True, text=True)
    if 'Quorvel' not in listed.stdout:
        faults.append('"Apps" does not list Quorvel: %r' % listed.stdout)
    open(os.path.join(installed, 'my-notes.txt'), 'w').write('the user\'s own')
    # The uninstaller copies itself away and waits for nothing: _?= runs it in
    # place, to its end (and then, as NSIS does, it cannot remove itself).
    done = subprocess.run([wine, os.path.join(installed, 'uninstall.exe'), '/S', r'_?=C:\quorvel-test-install'],
                          env=env, capture_output=True, text=True)
    left = sorted(os.listdir(installed)) if os.path.isdir(installed) else []
    if done.returncode != 0 or left != ['my-notes.txt', 'uninstall.exe']:
        faults.append('the uninstaller left %s (%d)' % (left, done.returncode))
    listed = subprocess.run([wine, 'reg', 'query', key], env=env, capture_output=True, text=True)
    if 'DisplayName' in listed.stdout:
        faults.append('"Apps" still lists Quorvel after the uninstall')
    if shortcuts():
        faults.append('the Start menu keeps Quorvel after the uninstall')
    kind = subprocess.run([wine, 'reg', 'query', r'HKLM\Software\Classes\.ptc'], env=env, capture_output=True,
                          text=True).stdout
    if 'Quorvel' in kind:
        faults.append('.ptc files still name Quorvel after the uninstall')
    subprocess.run(['rm', '-rf', installed])

for fault in faults:
    print('package: ' + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
