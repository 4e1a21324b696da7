#!/usr/bin/env bash
# Sets up and builds, then runs the whole suite: once in the release build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --sanitize

export QT_QPA_PLATFORM=offscreen
echo "== release build"
ctest --test-dir build --output-on-failure
echo "== sanitizer build"
# The largest-file case (two 2 GiB files, 4.8 GiB of memory) runs only when
# QUORVEL_HUGE=1 is set, and then in the release build only.
env -u QUORVEL_HUGE ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure
echo "== Windows build, under Wine"
scripts/windows.sh
pairs=$(mktemp -d)
# The same pair made into patches by the Linux build: the Windows one must
# make the same streams and apply these.
python3 -c '
import random, sys
r = random.Random(7)
old = bytes(r.choice(b"abcdefgh \n") for _ in range(200000))
new = bytearray(old)
for _ in range(20):
    new[r.randrange(len(new))] = r.randrange(256)
new[60000:60000] = bytes(r.choice(b"abcdefgh \n") for _ in range(3000))
del new[100000:105000]
open(sys.argv[1] + "/old", "wb").write(old)
open(sys.argv[1] + "/new", "wb").write(bytes(new))
' "$pairs"
for kind in "tpf0:--format tpf0" "tpf0-best:--format tpf0 --best" "diff:--format diff" "diff-best:--format diff --best"; do
    build/cli/quorvel-cli make ${kind#*:} "$pairs/old" "$pairs/new" "$pairs/${kind%%:*}.ptc" >/dev/null
done
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
# One server for every test program, not one each; its services started
# here, away from ctest's output pipes (which they would hold open).
/usr/lib/wine/wineserver -p 60
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
QUORVEL_PAIRS=$pairs ctest --test-dir build-windows/engine --output-on-failure
/usr/lib/wine/wineserver -k || true
rm -rf "$pairs"
echo "== fuzzers, briefly (scripts/fuzz.sh runs them longer)"
log=$(mktemp)
for target in search reader best manifest diff; do
    scripts/fuzz.sh "$target" 20 >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
    grep -E "^Done" "$log"
done
rm -f "$log"
