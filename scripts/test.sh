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
echo "== fuzzers, briefly (scripts/fuzz.sh runs them longer)"
log=$(mktemp)
for target in search reader best manifest diff; do
    scripts/fuzz.sh "$target" 20 >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
    grep -E "^Done" "$log"
done
rm -f "$log"
