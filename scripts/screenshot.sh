#!/usr/bin/env bash
# Takes the README's picture of the window: the program under Xvfb with a
# small window manager for the frame, captured with ImageMagick.
# Usage: scripts/screenshot.sh [OUT.png]   (default docs/window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${1:-docs/window.png}

scripts/install.sh xvfb openbox imagemagick fonts-dejavu-core

display=:91
Xvfb $display -screen 0 640x520x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $app $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb build/mainform/quorvel >/dev/null 2>&1 &
app=$!
sleep 2
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window root -crop 300x288+111+154 +repage "$out"
echo "wrote $out"
