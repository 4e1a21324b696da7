#!/usr/bin/env python3
"""The engine's floors, held to their order: a unit includes headers of its
own floor and the floors below only, the units' includes form no circle, and
the front ends (cli/, mainform/) include the public headers only. Prints the
picture as Graphviz text with --dot. Usage: floors_test.py SOURCE_DIR [--dot]"""
import os, re, sys

FLOORS = ['base', 'zip', 'stream', 'search', 'file', 'folder', 'trust', 'api']
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The operating system's own headers: only base's platform units include them.
SYSTEM = re.compile(r'^\s*#\s*include\s+<((?:sys|linux)/[^>]+|unistd\.h|fcntl\.h|dirent\.h|signal\.h|csignal|'
                    r'strings\.h|windows\.h|io\.h)>', re.M)
# The standard library's streams and paths: they draw the locale machinery
# (half a MiB) into the self-applying program, so the engine uses none.
STREAMS = re.compile(r'^\s*#\s*include\s+<(filesystem|[io]?[fs]?stream|iostream|iomanip|locale|regex)>', re.M)
# The public headers: the floors below the front door know the shared words
# (types.h) only; the door (api) alone implements the rest.
PUBLIC = re.compile(r'^\s*#\s*include\s+<quorvel/([^>]+)>', re.M)
TYPES_ONLY = FLOORS[:FLOORS.index('api')]

root = sys.argv[1]
if '--catches' in sys.argv:
    # The check itself: a tree with an arrow up and a circle must fail it.
    import subprocess, tempfile
    with tempfile.TemporaryDirectory() as tmp:
        for folder in ['patcher/base', 'patcher/api', 'cli', 'mainform']:
            os.makedirs(os.path.join(tmp, folder))
        open(os.path.join(tmp, 'patcher/base/a.h'), 'w').write('#include "api/b.h"\n#include <quorvel/advanced.h>\n')
        open(os.path.join(tmp, 'patcher/api/b.h'), 'w').write('#include "api/c.h"\n')
        open(os.path.join(tmp, 'patcher/api/c.h'), 'w').write('#include "api/b.h"\n')
        open(os.path.join(tmp, 'cli/main.cpp'), 'w').write('#include "base/a.h"\n')
        open(os.path.join(tmp, 'patcher/api/d.cpp'), 'w').write('#include <unistd.h>\n#include <sstream>\n')
        run = subprocess.run([sys.executable, __file__, tmp], capture_output=True, text=True)
        said = run.stderr
        if run.returncode == 0 or 'from the floor above' not in said or 'circle' not in said \
                or 'front ends use' not in said or 'the system door' not in said or 'no streams' not in said \
                or 'shared words' not in said:
            sys.exit('floors: the check let through a tree it must refuse:\n' + said)
    sys.exit(0)
engine = os.path.join(root, 'patcher')
faults = []
units = {}  # "floor/name.h" -> includes of the engine
for floor in os.listdir(engine):
    folder = os.path.join(engine, floor)
    if not os.path.isdir(folder):
        continue
    if floor not in FLOORS:
        faults.append('patcher/%s is not a floor' % floor)
        continue
    # A floor's units, those of its mechanisms' folders (folder/make/...) included.
    names = sorted(os.path.relpath(os.path.join(at, name), folder) for at, _, files in os.walk(folder)
                   for name in files)
    for name in names:
        if not name.endswith(('.h', '.cpp')):
            continue
        text = open(os.path.join(folder, name)).read()
        units['%s/%s' % (floor, name)] = INCLUDE.findall(text)
        for header in SYSTEM.findall(text):
            if floor != 'base':
                faults.append('%s/%s includes <%s>: the system is reached through the system door, '
                              'base/platform.h, only' % (floor, name, header))
        for header in PUBLIC.findall(text):
            if floor in TYPES_ONLY and header != 'types.h':
                faults.append('%s/%s includes <quorvel/%s>: below the front door the floors use the shared words, '
                              '<quorvel/types.h>, only' % (floor, name, header))
        for header in STREAMS.findall(text):
            faults.append('%s/%s includes <%s>: the engine uses no streams or standard paths '
                          '(they would weigh down the self-applying program)' % (floor, name, header))
for name in os.listdir(engine):
    if name.endswith(('.h', '.cpp')):
        faults.append('patcher/%s stands outside the floors' % name)

for unit, includes in sorted(units.items()):
    floor = unit.split('/')[0]
    for included in includes:
        below = included.split('/')[0]
        if below not in FLOORS:
            faults.append('%s includes "%s", which names no floor' % (unit, included))
        elif FLOORS.index(below) > FLOORS.index(floor):
            faults.append('%s (floor %s) includes "%s" from the floor above, %s' % (unit, floor, included, below))
        elif included not in units:
            faults.append('%s includes "%s", which is not there' % (unit, included))

# A circle among the headers (a unit's own .cpp includes its .h, never the reverse).
def visit(unit, path, done):
    if unit in path:
        faults.append('a circle of includes: ' + ' -> '.join(path[path.index(unit):] + [unit]))
        return
    if unit in done:
        return
    for included in units.get(unit, []):
        visit(included, path + [unit], done)
    done.add(unit)
done = set()
for unit in units:
    visit(unit, [], done)

# The CMake targets: each floor links only floors below it.
cmake = os.path.join(engine, 'CMakeLists.txt')
if os.path.exists(cmake):
    for floor, below in re.findall(r'quorvel_floor\((\w+)[^)]*?BELOW ([\w ]+?)(?: USES|\))', open(cmake).read()):
        for b in below.split():
            if FLOORS.index(b) >= FLOORS.index(floor):
                faults.append('the target of floor %s links floor %s, which is not below it' % (floor, b))

for front in ['cli', 'mainform']:
    for name in sorted(os.listdir(os.path.join(root, front))):
        if name.endswith(('.h', '.cpp')):
            for included in INCLUDE.findall(open(os.path.join(root, front, name)).read()):
                if '/' in included:
                    faults.append('%s/%s includes the engine\'s "%s": front ends use <quorvel/...> only'
                                  % (front, name, included))

if '--dot' in sys.argv:
    print('digraph floors {\n  rankdir=TB; node [shape=box];')
    edges = set()
    for unit, includes in units.items():
        for included in includes:
            a, b = unit.split('/')[0], included.split('/')[0]
            if a != b and b in FLOORS:
                edges.add((a, b))
    for front in ['cli', 'mainform']:
        print('  "%s/" -> "include/quorvel";' % front)
    print('  "include/quorvel" -> "api";')
    for a, b in sorted(edges, key=lambda e: (FLOORS.index(e[0]), FLOORS.index(e[1]))):
        print('  "%s" -> "%s";' % (a, b))
    print('}')
for fault in faults:
    print('floors: ' + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
