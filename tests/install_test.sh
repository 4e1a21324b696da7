#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what landed: the
# programs run, the desktop entries and the metainfo validate, the man pages
# render, the completion loads in bash.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for f in bin/quorvel bin/quorvel-cli share/applications/quorvel.desktop share/applications/quorvel-apply.desktop \
         share/metainfo/io.github.quorvel.Quorvel.metainfo.xml share/icons/hicolor/scalable/apps/quorvel.svg \
         share/icons/hicolor/48x48/apps/quorvel.png share/man/man1/quorvel.1.gz share/man/man1/quorvel-cli.1.gz \
         share/bash-completion/completions/quorvel-cli; do
    [ -f "$prefix/$f" ] || fail "$f is missing"
done
"$prefix/bin/quorvel-cli" --version | grep -q '^quorvel-cli ' || fail "quorvel-cli --version"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/quorvel" 2>&1 || true)
[ "$out" = "quorvel needs a desktop session; use quorvel-cli on the command line" ] || fail "quorvel without a desktop: $out"
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop entries"
# The apply entry claims the project's own type, which shared-mime-info learns from our file.
grep -qx 'MimeType=application/x-quorvel-patch;' "$prefix/share/applications/quorvel-apply.desktop" || fail "apply entry type"
python3 -c "import sys, xml.etree.ElementTree as t; r = t.parse(sys.argv[1]).getroot(); \
ns = '{http://www.freedesktop.org/standards/shared-mime-info}'; \
sys.exit(r.find(ns + 'mime-type').get('type') != 'application/x-quorvel-patch')" \
    "$prefix/share/mime/packages/quorvel.xml" || fail "the patch type's shared-mime-info file"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml >/dev/null || fail "metainfo"
for page in quorvel quorvel-cli; do
    text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null)
    grep -q "^NAME" <<<"$text" || fail "man page $page does not render"
done
bash -c "source '$prefix/share/bash-completion/completions/quorvel-cli' && complete -p quorvel-cli" >/dev/null ||
    fail "completion does not load"
# The library: the example built through CMake and through pkg-config applies a patch.
source=$(cd "$(dirname "$0")/.." && pwd)
work="$prefix/work"
mkdir -p "$work"
cmake -S "$source/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "example: cmake"
cmake --build "$work/cmake" >/dev/null || fail "example: cmake build"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig" \
    g++ -std=c++20 "$source/examples/apply.cpp" -o "$work/apply-pc" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig" pkg-config --cflags --libs quorvel) ||
    fail "example: pkg-config build"
head -c 200000 /dev/urandom >"$work/old"
{ head -c 100000 "$work/old"; echo changed; tail -c 90000 "$work/old"; } >"$work/new"
"$prefix/bin/quorvel-cli" make "$work/old" "$work/new" "$work/p.ptc" >/dev/null || fail "make"
libdir=$(dirname "$(find "$prefix" -name 'libquorvel.so.2' | head -n 1)")
for example in "$work/cmake/apply" "$work/apply-pc"; do
    rm -f "$work/out"
    LD_LIBRARY_PATH="$libdir" "$example" "$work/old" "$work/p.ptc" "$work/out" >/dev/null || fail "$example"
    cmp -s "$work/out" "$work/new" || fail "$example rebuilt a different file"
done
head -c 1000 /dev/urandom >"$work/wrong"
msg=$(LD_LIBRARY_PATH="$libdir" "$work/apply-pc" "$work/wrong" "$work/p.ptc" "$work/out" 2>&1 || true)
grep -q "is not the file this patch was made for" <<<"$msg" || fail "example refusal: $msg"
# The advanced header's listing is the command line's.
LD_LIBRARY_PATH="$libdir" "$work/cmake/info" "$work/p.ptc" >"$work/info.txt" || fail "example info"
"$prefix/bin/quorvel-cli" info "$work/p.ptc" | cmp -s - "$work/info.txt" || fail "example info differs from quorvel-cli info"
echo "install test: all in place under a fresh prefix"
