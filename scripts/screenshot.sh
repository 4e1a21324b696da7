#!/usr/bin/env bash
# Takes the README's pictures: the main window after a run, with its result
# line, the apply window after applying, and the Windows main window after a
# run and its apply window after applying under Wine (when scripts/windows.sh has built it), each under Xvfb with a small
# window manager for the frame, driven with xdotool, captured with ImageMagick.
# The files lie in ~/releases (made for the pictures and removed after), so
# that the pictures show ordinary names.
# Usage: scripts/screenshot.sh [FOLDER]   (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/mainform/quorvel ] || scripts/setup.sh
out=${1:-docs}
scripts/install.sh xvfb openbox imagemagick fonts-dejavu-core xdotool

# Settings of its own: the fields would start with this machine's last paths.
settings=$(mktemp -d)
export XDG_CONFIG_HOME=$settings
work=$HOME/releases
[ ! -e "$work" ] || { echo "screenshot: $work exists; move it away first" >&2; exit 1; }
mkdir -p "$work"
python3 - "$work" <<'PY'
import random, sys
r = random.Random(1)
old = bytes(r.getrandbits(8) for _ in range(3 << 20))
new = old[:1000000] + b"version 1.1" * 5000 + old[1000000:2500000]
open(sys.argv[1] + "/editor-2.3", "wb").write(old)
open(sys.argv[1] + "/editor-2.4", "wb").write(new)
PY

display=:91
Xvfb $display -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $app $xvfb 2>/dev/null || true; rm -rf "$work" "$settings"' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
program=$(pwd)/build/mainform/quorvel
shot() { # window name, file: the window with its frame, cut from the screen
    local id
    id=$(DISPLAY=$display xdotool search --sync --onlyvisible --name "$1" | tail -n 1)
    DISPLAY=$display import -frame -window "$id" +repage "$2"
    echo "wrote $2"
}

mkdir -p "$out"
(cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$program" >/dev/null 2>&1) &
app=$!
sleep 2
DISPLAY=$display xdotool search --sync --name '^Quorvel$' windowactivate --sync
DISPLAY=$display xdotool type --delay 20 "$work/editor-2.3"
DISPLAY=$display xdotool key Tab
DISPLAY=$display xdotool type --delay 20 "$work/editor-2.4"
DISPLAY=$display xdotool key Tab ctrl+a
DISPLAY=$display xdotool type --delay 20 "editor-2.4.ptc"
DISPLAY=$display xdotool key Tab Tab space # exit, make
sleep 4
shot '^Quorvel$' "$out/window.png"
kill $app; wait $app 2>/dev/null || true
sleep 1

(cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$program" --apply editor-2.3 editor-2.4.ptc editor-2.4-rebuilt >/dev/null 2>&1) &
app=$!
sleep 2
id=$(DISPLAY=$display xdotool search --sync --onlyvisible --name 'apply a patch' | tail -n 1)
DISPLAY=$display xdotool windowactivate --sync "$id"
DISPLAY=$display xdotool mousemove --window "$id" 165 172 click 1 # "apply", where the form puts it
sleep 3
shot 'apply a patch' "$out/apply.png"
kill $app 2>/dev/null || true; wait $app 2>/dev/null || true

# The Windows main window, under Wine with a server of its own on this display.
windows=$(pwd)/build-windows/engine/winform/quorvel.exe
[ -x "$windows" ] || exit 0
export WINEPREFIX=$(pwd)/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
DISPLAY=$display /usr/lib/wine/wine64 reg delete 'HKCU\Software\Quorvel' /f >/dev/null 2>&1 || true
(cd "$work" && DISPLAY=$display exec /usr/lib/wine/wine64 "$windows" >/dev/null 2>&1) &
app=$!
DISPLAY=$display xdotool search --sync --name '^Quorvel$' windowactivate --sync
DISPLAY=$display xdotool type --delay 20 "editor-2.3"
DISPLAY=$display xdotool key Tab
DISPLAY=$display xdotool type --delay 20 "editor-2.4"
DISPLAY=$display xdotool key Tab
DISPLAY=$display xdotool type --delay 20 "editor-2.4.ptc"
DISPLAY=$display xdotool key Return # make, the default button
DISPLAY=$display xdotool search --sync --name '^Quorvel \(done\)$' >/dev/null
sleep 1
shot '^Quorvel \(done\)$' "$out/windows.png"
DISPLAY=$display xdotool key Escape
# Its window gone, so that the next search meets none that vanishes under it.
while DISPLAY=$display xdotool search --onlyvisible --name '^Quorvel \(done\)$' >/dev/null 2>&1; do sleep 0.2; done
# The Windows apply window after applying that patch ("apply" is its default button).
(cd "$work" && DISPLAY=$display exec /usr/lib/wine/wine64 "$windows" --apply editor-2.3 editor-2.4.ptc editor-2.4-new \
    >/dev/null 2>&1) &
app=$!
# Looked for again while Wine's windows of the start come and go (a search that meets one dies of BadWindow).
until id=$(DISPLAY=$display xdotool search --onlyvisible --name '^Quorvel: apply a patch$' 2>/dev/null) &&
    [ -n "$id" ]; do sleep 0.2; done
DISPLAY=$display xdotool windowactivate --sync "$id"
DISPLAY=$display xdotool key Return
DISPLAY=$display xdotool search --sync --name '^Quorvel: apply a patch \(done\)$' >/dev/null
sleep 1
shot '^Quorvel: apply a patch \(done\)$' "$out/windows-apply.png"
DISPLAY=$display /usr/lib/wine/wine64 reg delete 'HKCU\Software\Quorvel' /f >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -k 2>/dev/null || true
