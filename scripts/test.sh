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
# Patches made by the Linux build: the Windows one must make the same streams,
# apply these, and refuse the folder patches with names it cannot hold.
tests/windows/linux-patches.sh build/cli/quorvel-cli "$pairs"
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
# One server for every test program, not one each; its services started
# here, away from ctest's output pipes (which they would hold open).
start_wine() {
    /usr/lib/wine/wineserver -p 60
    /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
}
start_wine
QUORVEL_PAIRS=$pairs ctest --test-dir build-windows/engine --output-on-failure -E '^(main)?window$'
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w
# The windows on a virtual X server, with a server of their own: Wine's
# services keep the display they started with, and the engine's tests run
# without one (as a build machine has none).
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
read -r -u "$displayfd" display
export DISPLAY=:$display
start_wine
ctest --test-dir build-windows/engine --output-on-failure -R '^(main)?window$'
/usr/lib/wine/wineserver -k || true
kill $xvfb
unset DISPLAY
rm -rf "$pairs"
echo "== fuzzers, briefly (scripts/fuzz.sh runs them longer)"
log=$(mktemp)
for target in search reader best manifest diff; do
    scripts/fuzz.sh "$target" 20 >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
    grep -E "^Done" "$log"
done
rm -f "$log"
